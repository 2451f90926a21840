#pragma once

#include <mutex>
#include <string>
#include <string_view>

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

private:
    Result<Json> load_for_change() const;
    Status save(const Json& entries) const;

    const fs::path file_;
    std::mutex changing_;
};

}  // namespace tavik::desktop
