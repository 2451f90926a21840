#pragma once

#include "browser/extensions/package_bytes.h"

// Unpacking a package's ZIP archive, and copying an unpacked folder, into a fresh folder with bounds on what may
// come out of it.
namespace tavik::browser::extensions {

inline constexpr uint64_t max_package_entries = 20000;
inline constexpr uint64_t max_unpacked_bytes = 300ull * 1024 * 1024;

/// "扩展太大（…）" as an invalid-input failure.
Failure package_too_large();

/// The archive that starts at `offset` of the package, into `target`: regular files and folders only, each inside
/// `target`, with no archive mode applied.
Status extract_archive(const PackageBytes& package, uint64_t offset, const fs::path& target);

/// The entry's path below the unpack folder, or none when it would leave it; `\` separates too.
std::optional<fs::path> archive_entry_path(std::string_view name);

/// Copies regular files and folders, skipping links and `.git`, within the same bounds.
Status copy_extension_folder(const fs::path& source, const fs::path& target);

}  // namespace tavik::browser::extensions
