#pragma once

#include "base/clock.h"
#include "base/text.h"
#include "support/memory_keyring.h"
#include "support/places.h"
#include "support/results.h"
#include "vault/vault_service.h"

namespace tavik::test {

/// The vault that a program left in its home, opened here with the keys of its keyring file. The program must have
/// ended.
class LeftVault {
public:
    explicit LeftVault(const TempHome& home) {
        const auto prefix = fmt::format("{}/", platform::keyring_service);
        const auto entries = json(home.read("test-keyring.json"));
        for (const auto& [entry, text] : entries.items()) {
            if (entry.starts_with(prefix)) keyring.entries[entry.substr(prefix.size())] = *as_string(text);
        }
        vault = must(vault::VaultService::start(home.folders().app_data(), keyring, clock));
    }

    /// Each credential's value, opened with the master key, by name.
    std::map<std::string, std::string> values() const {
        const auto key = vault->encryption.vault_key();
        std::map<std::string, std::string> values;
        for (const auto& meta : must(vault->rows.list())) {
            values[meta.name] = must(key.open(must(vault->rows.named(meta.name)).value)).expose();
        }
        return values;
    }

    MemoryKeyring keyring;
    const SystemClock clock;
    std::unique_ptr<vault::VaultService> vault;
};

}  // namespace tavik::test
