#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/result.h"
#include "browser/extensions/records.h"

// Paths inside an extension package, extension ids and the folders of installed extensions.
namespace tavik::browser::extensions {

/// The size of an extension id's value: the first half of a SHA-256 digest.
inline constexpr size_t extension_id_bytes = 16;

/// A package-relative path with `/` separators, or none for one that is empty, names a drive or a stream (`:`),
/// or climbs out (`..`). `\` counts as a separator, and leading separators are dropped after it became one, so
/// that no path can turn absolute.
std::optional<std::string> normalize_package_path(std::string_view text);

/// The first `count` bytes of the file, fewer at its end, read into a string of that size: one grown as it reads
/// would hold up to twice the file.
Result<std::string> read_file_start(const UniqueFd& file, size_t count);

/// The file at the package path below `root` when it is a regular file inside the root of at most `limit` bytes.
std::optional<std::string> read_package_file_limited(const fs::path& root, std::string_view relative, uint64_t limit);

/// Each of the 16 bytes as two letters `a`..`p`, high half first.
std::string encode_extension_id(std::string_view value);
/// The id that a developer key in DER form gives.
std::string extension_id_from_key(std::string_view der);
/// 32 letters `a`..`p`.
bool is_extension_id(std::string_view text);
/// An id that may name an extension folder: a store id, or "local-" and hexadecimal digits.
bool is_valid_folder_id(std::string_view id);

/// A new version 4 UUID as 32 lower-case hexadecimal digits: staging tokens and local ids.
std::string uuid_hex();

/// `<app data>/browser-extensions/<id>`.
Result<fs::path> extension_dir(const fs::path& app_data, std::string_view id);

/// The icon as a `data:` address, when it can be read and holds at most 512 KiB.
std::optional<std::string> icon_data_url(const fs::path& root, std::string_view icon);

}  // namespace tavik::browser::extensions
