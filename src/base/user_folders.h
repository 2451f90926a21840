#pragma once

#include <optional>
#include <string>

#include "base/files.h"

namespace tavik {

/// The variable's value, unless it is unset or empty.
std::optional<std::string> environment_variable(const char* name);

/// The user's base folders, and Tavik's own places in them.
struct UserFolders {
    fs::path home;
    fs::path config;
    fs::path data;
    fs::path state;
    fs::path cache;

    /// From HOME and the XDG variables.
    static Result<UserFolders> from_environment();
    /// The XDG defaults below that home.
    static UserFolders under(const fs::path& home);

    /// Holds app.db and settings.json.
    fs::path app_data() const;
    fs::path app_logs() const;
    /// Holds what AI clients' programs read: the endpoint file and the hook scripts.
    fs::path app_home() const;
};

}  // namespace tavik
