#include "browser/downloads/naming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/text.h"
#include "browser/downloads/logger.h"

namespace tavik::browser {
namespace {

const auto& logger = downloads_logger;

constexpr int max_numbered_names = 999;
/// A new download file: the user's, so the umask decides the rest.
constexpr mode_t download_file_mode = 0666;
/// The part of a name that is kept; the file system takes 255 bytes.
constexpr size_t max_name_bytes = 200;

/// "name (n).ext" beside "name.ext"; a name that begins with its only dot has no extension.
fs::path numbered(const fs::path& path, int number) {
    const auto name = path.filename().native();
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const auto stem = has_ext ? name.substr(0, dot) : name;
    const auto ext = has_ext ? name.substr(dot) : std::string();
    return path.parent_path() / fmt::format("{} ({}){}", stem, number, ext);
}

bool helpers_free(const fs::path& path) {
    return std::ranges::none_of(std::array{part_of(path), part_meta_of(path), engine_part_of(path)},
                                [](const fs::path& name) { return path_exists_or_link(name); });
}

/// The download's file made new, with the names of its helpers free too: nothing that was there is ever written.
Result<bool> claim(const fs::path& path) {
    if (!helpers_free(path)) return false;
    return hold_name(path);
}

/// The path, else the first of its numbered names, that `take` takes; none when it takes none of them.
template <class Take>
Result<std::optional<fs::path>> first_name_taken(const fs::path& path, const Take& take) {
    if (TRY(take(path))) return std::optional(path);
    for (int number = 1; number <= max_numbered_names; ++number) {
        auto candidate = numbered(path, number);
        if (TRY(take(candidate))) return std::optional(std::move(candidate));
    }
    return std::optional<fs::path>();
}

}  // namespace

fs::path part_of(const fs::path& path) {
    return path.native() + ".part";
}

fs::path part_meta_of(const fs::path& path) {
    return path.native() + ".part.meta";
}

fs::path engine_part_of(const fs::path& path) {
    return path.native() + ".wkdownload";
}

Result<bool> hold_name(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, download_file_mode);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST) return false;
    return custom_error("下载文件建不了（{}）: {}", path.string(), os_error(errno).value().text);
}

fs::path first_free_download_path(const fs::path& path) {
    const auto free = [](const fs::path& candidate) -> Result<bool> {
        return !path_exists_or_link(candidate) && helpers_free(candidate);
    };
    return first_name_taken(path, free).value_or(std::nullopt).value_or(path);
}

void release_claim(const fs::path& path) {
    std::error_code unreadable;
    if (fs::is_regular_file(fs::symlink_status(path, unreadable)) && fs::file_size(path, unreadable) == 0 &&
        !unreadable)
        ::unlink(path.c_str());
}

fs::path download_dir(std::string_view setting, const fs::path& system_folder) {
    const auto chosen = trim(setting);
    if (chosen.empty()) return system_folder;
    const fs::path folder(chosen);
    std::string reason;
    if (!is_absolute_path(chosen)) {
        reason = "不是绝对路径";
    } else if (!is_folder(folder)) {
        reason = "不存在或不是文件夹";
    } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        reason = "没有写入权限";
    } else {
        return folder;
    }
    logger.warn("[browser] 设置的下载文件夹用不了（{}），改用系统下载文件夹: {}", reason, system_folder.string());
    return system_folder;
}

Result<fs::path> download_target_path(const fs::path& path) {
    if (auto taken = TRY(first_name_taken(path, claim))) return std::move(*taken);
    return custom_error("下载文件夹里叫 {} 的文件已有 {} 个编号，没有空位了，请先整理一下", path.filename().string(),
                        max_numbered_names);
}

std::string download_file_name(std::string_view suggested) {
    // Cut by whole characters: bytes that are no UTF-8 would cut to nothing.
    auto name = to_utf8_lossy(suggested);
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
    std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    // A leading dot would hide the file.
    name.erase(0, name.find_first_not_of(". "));
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    if (name.size() > max_name_bytes) {
        const auto dot = name.rfind('.');
        const auto ext = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : std::string();
        name = std::string(first_bytes(name, max_name_bytes - ext.size())) + ext;
    }
    return names_no_file(name) || name.starts_with('.') ? "download" : name;
}

}  // namespace tavik::browser
