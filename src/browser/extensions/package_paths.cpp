/*
 * Checks names that come from a package before they are used as file paths, and makes the ids and
 * folders of extensions. `normalize_package_path` looks at the text alone;
 * `read_package_file_limited` builds on it and also compares the resolved file with the resolved
 * root. `extension_dir` builds a path only from an id that `is_valid_folder_id` accepts.
 */
#include <fcntl.h>

#include "browser/extensions/package_paths.h"

#include "base/encoding.h"
#include "base/files.h"
#include "base/random.h"
#include "base/text.h"
#include "crypto/digest.h"

namespace tavik::browser::extensions {
namespace {

constexpr uint64_t icon_limit = 512 * 1024;
constexpr std::string_view local_id_prefix = "local-";

bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view icon_mime_type(std::string_view path) {
    // Goes by the ending in any letter case, not by the content; an unknown ending counts as PNG.
    const auto lower = ascii_lower(path);
    if (lower.ends_with(".svg")) return "image/svg+xml";
    if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) return "image/jpeg";
    if (lower.ends_with(".webp")) return "image/webp";
    if (lower.ends_with(".gif")) return "image/gif";
    if (lower.ends_with(".ico")) return "image/x-icon";
    return "image/png";
}

}  // namespace

std::optional<std::string> normalize_package_path(std::string_view text) {
    std::string path(trim(text));
    // The separator first: stripping before it would leave `\home\u\x` absolute.
    std::replace(path.begin(), path.end(), '\\', '/');
    // For text made only of slashes the search finds nothing and `erase` clears it all, so it is
    // refused as empty below.
    path.erase(0, path.find_first_not_of('/'));
    // `popup.html?x=1#top` becomes `popup.html`. Cutting before the next test keeps a `:` in the
    // query from refusing the path.
    if (const auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
    if (path.empty() || contains(path, ':') || contains(path, '\0')) return std::nullopt;
    // Only a whole part counts: `a/../b` is refused, `a..b/c` is kept.
    for (const auto part : split(path, "/")) {
        if (part == "..") return std::nullopt;
    }
    return path;
}

Result<std::string> read_file_start(const UniqueFd& file, size_t count) {
    std::string bytes(count, '\0');
    bytes.resize(TRY(read_at(file, 0, bytes)));
    return bytes;
}

std::optional<std::string> read_package_file_limited(const fs::path& root, std::string_view relative, uint64_t limit) {
    const auto path = normalize_package_path(relative);
    if (!path) return std::nullopt;
    std::error_code error;
    // The root is resolved as well; otherwise a root reached through a link would not match its
    // own files.
    const auto base = fs::canonical(root, error);
    if (error) return std::nullopt;
    const auto file = fs::canonical(root / *path, error);
    // A link inside an unpacked folder must not lead out of it.
    if (error || !is_within(file, base)) return std::nullopt;
    auto handle = open_file(file, O_RDONLY);
    if (!handle) return std::nullopt;
    const auto size = size_of(*handle);
    if (!size || *size > limit) return std::nullopt;
    // Asks for one byte more than the reported size: a file that was exactly at the limit and has
    // grown since then gives `limit + 1` bytes and is refused below.
    auto bytes = read_file_start(*handle, *size + 1);
    if (!bytes || bytes->size() > limit) return std::nullopt;
    return std::move(*bytes);
}

std::string encode_extension_id(std::string_view value) {
    std::string id;
    id.reserve(value.size() * 2);
    for (const auto byte : value) {
        const auto b = static_cast<unsigned char>(byte);
        // The byte 0x1f gives `b` for 1 and `p` for 15.
        id.push_back(static_cast<char>('a' + (b >> 4)));
        id.push_back(static_cast<char>('a' + (b & 0x0f)));
    }
    return id;
}

std::string extension_id_from_key(std::string_view der) {
    const auto digest = crypto::digest(crypto::Hash::Sha256, der);
    return encode_extension_id(std::string_view(digest).substr(0, extension_id_bytes));
}

bool is_extension_id(std::string_view text) {
    return text.size() == extension_id_bytes * 2 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

bool is_valid_folder_id(std::string_view id) {
    if (is_extension_id(id)) return true;
    const auto digits = strip_prefix(id, local_id_prefix);
    // `local-` alone is refused, and with only hexadecimal digits after it no separator or `..`
    // can enter the folder name.
    return digits && !digits->empty() && std::all_of(digits->begin(), digits->end(), is_hex_digit);
}

std::string uuid_hex() {
    auto id = new_uuid();
    std::erase(id, '-');
    return id;
}

Result<fs::path> extension_dir(const fs::path& app_data, std::string_view id) {
    if (!is_valid_folder_id(id)) return invalid_input("扩展 ID 不对：{}", id);
    if (app_data.empty()) return custom_error("找不到应用数据目录：没有设置");
    return app_data / "browser-extensions" / std::string(id);
}

std::optional<std::string> icon_data_url(const fs::path& root, std::string_view icon) {
    const auto bytes = read_package_file_limited(root, icon, icon_limit);
    if (!bytes) return std::nullopt;
    return fmt::format("data:{};base64,{}", icon_mime_type(icon), base64_encode(*bytes));
}

}  // namespace tavik::browser::extensions
