#pragma once

#include <map>
#include <mutex>

#include "base/files.h"
#include "platform/keyring.h"

namespace tavik::test {

/// Keeps its entries in a JSON object under "<service>/<entry>", so that a restart finds its keys.
class FileKeyring final : public platform::Keyring {
public:
    explicit FileKeyring(fs::path file) : file_(std::move(file)) {}

    Result<std::optional<Secret>> read(std::string_view entry) override;
    Status write(std::string_view entry, const Secret& text) override;
    Status remove(std::string_view entry) override;

private:
    using Entries = std::map<std::string, Secret>;

    Result<Entries> load() const;
    Status save(const Entries& entries) const;

    const fs::path file_;
    std::mutex mutex_;
};

}  // namespace tavik::test
