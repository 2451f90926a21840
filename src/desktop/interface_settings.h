#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json.h"

namespace tavik::desktop {

/// settings.json: the pages' own preferences, of which the program reads a few switches.
class InterfaceSettings {
public:
    explicit InterfaceSettings(const fs::path& app_data) : file_(app_data / "settings.json") {}

    /// Null when the key is absent or the file can't be read.
    Json get(std::string_view key) const;
    Json entries() const;

    Status set(const std::string& key, Json value);
    Status remove(const std::string& key);

    /// Every entry; fails when the file is there but can't be read as settings.
    Result<Json> read() const;
    /// Takes the keys out and saves the file once.
    Status remove_all(const std::vector<std::string>& keys);

private:
    Result<Json> load_for_change() const;
    Status save(const Json& entries) const;

    const fs::path file_;
    std::mutex changing_;
};

}  // namespace tavik::desktop
