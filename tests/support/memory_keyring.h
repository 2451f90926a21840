/*
 * Keeps secrets in a plain map behind a mutex, in place of a real keyring. Each operation takes
 * the lock, asks the failure hook, and only then touches the map, so a refused write or remove
 * leaves the entries as they were.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/keyring.h"

namespace tavik::test {

class MemoryKeyring final : public platform::Keyring {
public:
    Result<std::optional<Secret>> read(std::string_view entry) override {
        std::lock_guard lock(mutex_);
        TRY(check("read", entry));
        const auto found = entries.find(std::string(entry));
        // An entry that isn't there is a success without a value, unlike a refusal, which is an
        // error.
        if (found == entries.end()) return std::nullopt;
        return Secret(found->second);
    }

    Status write(std::string_view entry, const Secret& text) override {
        std::lock_guard lock(mutex_);
        TRY(check("write", entry));
        entries[std::string(entry)] = text.expose();
        return {};
    }

    Status remove(std::string_view entry) override {
        std::lock_guard lock(mutex_);
        TRY(check("remove", entry));
        entries.erase(std::string(entry));
        return {};
    }

    std::map<std::string, std::string> entries;
    /// Is told each operation, such as "write master-key", and fails it by answering true.
    std::function<bool(const std::string&)> fails;

private:
    // Runs with the mutex held, so the hook must not call the keyring back.
    Status check(std::string_view verb, std::string_view entry) const {
        if (fails && fails(fmt::format("{} {}", verb, entry))) return keyring_unavailable("refused");
        return {};
    }

    std::mutex mutex_;
};

}  // namespace tavik::test
