#pragma once

#include "base/user_folders.h"
#include "crypto/secret.h"

// The rules that a path from an agent passes before a tool touches it. Messages quote the path as it was `given`.
namespace tavik::gate {

/// Trimmed, with "." and ".." resolved by their names alone.
Result<fs::path> require_absolute_path(std::string_view given);

class LocalPaths {
public:
    explicit LocalPaths(const UserFolders& folders);

    /// Refuses the system's own places, keyrings, autostart and Tavik's data, also when links lead there.
    /// The path need not exist.
    Status refuse_protected(const fs::path& path, std::string_view given) const;
    /// The same for a path whose links are resolved already, as each of the many paths of one call is.
    Status refuse_protected_resolved(const fs::path& real, std::string_view given) const;

    /// The path to act on, absolute and with the links in its folders resolved, unless it is protected.
    Result<fs::path> resolve_unprotected(std::string_view given) const;

    /// A key file: regular, no link, and at most 64 KiB.
    Result<Secret> read_import_file(std::string_view given) const;

private:
    struct Place {
        fs::path path;
        std::string_view reason;
    };

    std::optional<std::string_view> protected_path_reason(const fs::path& path) const;

    std::vector<Place> places_;
};

}  // namespace tavik::gate
