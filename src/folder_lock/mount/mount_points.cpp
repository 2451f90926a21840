#define FUSE_USE_VERSION 35

#include "folder_lock/mount/mount_points.h"

#include <fcntl.h>
#include <fuse3/fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <memory>

#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "folder_lock/mount/fuse_mount.h"
#include "folder_lock/policy/occupancy.h"

namespace tavik::folder_lock::mount {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::backend::mount"};
constexpr size_t names_shown = 5;
constexpr size_t longest_mount_table = 16 << 20;

/// mountinfo writes blanks, tabs, line breaks and backslashes as three octal digits after a backslash.
std::string unescape_octal(std::string_view field) {
    std::string result;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 4 <= field.size()) {
            const auto digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                result.push_back(static_cast<char>(std::stoi(std::string(digits), nullptr, 8)));
                i += 3;
                continue;
            }
        }
        result.push_back(field[i]);
    }
    return result;
}

bool mounted_here(const fs::path& path, std::string_view type = {}) {
    for (const auto& mount : read_mount_table()) {
        if (mount.mount_point == path && (type.empty() || mount.type == type)) return true;
    }
    return false;
}

}  // namespace

std::vector<MountInfo> parse_mount_table(std::string_view text) {
    std::vector<MountInfo> mounts;
    for (const auto line : split(text, "\n")) {
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const auto fields = split(line, " ");
        if (fields.size() < 7) continue;
        const auto separator = std::find(fields.begin() + 6, fields.end(), "-");
        if (separator == fields.end() || separator + 1 == fields.end()) continue;
        mounts.push_back({fs::path(unescape_octal(fields[4])), unescape_octal(*(separator + 1))});
    }
    return mounts;
}

std::vector<MountInfo> read_mount_table() {
    const auto text = read_file("/proc/self/mountinfo", longest_mount_table);
    return text ? parse_mount_table(*text) : std::vector<MountInfo>{};
}

MountCheck check_fuse() {
    std::vector<std::string> missing;
    struct stat device {};
    if (stat("/dev/fuse", &device) != 0 || !S_ISCHR(device.st_mode)) {
        missing.push_back("未检测到 /dev/fuse");
    } else if (const UniqueFd opened(::open("/dev/fuse", O_RDWR | O_CLOEXEC)); !opened) {
        missing.push_back(fmt::format("无权打开 /dev/fuse（{}）", std::strerror(errno)));
    }
    const auto helper = find_program("fusermount3");
    struct stat helper_status {};
    if (!helper || stat(helper->c_str(), &helper_status) != 0) {
        missing.push_back("未找到 fusermount3（fuse3 软件包）");
    } else if (geteuid() != 0 && ((helper_status.st_mode & S_ISUID) == 0 || helper_status.st_uid != 0)) {
        missing.push_back(fmt::format("{} 没有 setuid root，普通用户无法挂载", *helper));
    }
    MountCheck check;
    check.version = fuse_pkgversion();
    if (missing.empty()) {
        check.available = true;
        check.message = fmt::format("FUSE {} 已就绪", *check.version);
        return check;
    }
    check.message = fmt::format("{}。虚拟盘模式需要 FUSE 才能把明文视图挂载回原路径。", join(missing, "；"));
    return check;
}

BareFolderHold::BareFolderHold(const fs::path& mount_point) : folder_(folder_of(mount_point)), lock_(folder_.mutex) {}

BareFolderHold::Folder& BareFolderHold::folder_of(const fs::path& mount_point) {
    // Kept to the end of the process: a session's thread may give a folder back as it ends.
    static auto* const choosing = new std::mutex;
    static auto* const folders = new std::map<fs::path, std::unique_ptr<Folder>>;
    const std::lock_guard lock(*choosing);
    auto& folder = (*folders)[mount_point];
    if (!folder) folder = std::make_unique<Folder>();
    return *folder;
}

Status seal_bare_folder(int bare, const fs::path& cipher_root) {
    struct stat status {};
    if (fstat(bare, &status) != 0) return os_error(errno);
    const uint32_t mode = status.st_mode & 07777;
    // A mode file left by a mount that ended without giving it back holds the mode before that one.
    if (!path_exists_or_link(cipher_root / bare_mode_file_name)) {
        TRY(write_file_atomically(cipher_root / bare_mode_file_name, fmt::format("{:o}", mode)));
    }
    if (fchmod(bare, mode & ~uint32_t{0222}) != 0) return os_error(errno);
    return {};
}

Status give_back_bare_mode(const fs::path& mount_point, const fs::path& cipher_root, std::optional<uint32_t> mode) {
    const auto kept_path = cipher_root / bare_mode_file_name;
    // While our mount is still there, the path leads into it: the next start gives the mode back.
    if (!path_exists_or_link(kept_path) || mounted_here(mount_point, mount_type)) return {};
    if (!mode) {
        const auto kept = std::string(trim(TRY(read_file(kept_path, 16))));
        uint32_t parsed = 0;
        const auto [end, error] = std::from_chars(kept.data(), kept.data() + kept.size(), parsed, 8);
        // A mode that can't be read gives the owner the folder back, and nobody else.
        const bool readable = error == std::errc() && end == kept.data() + kept.size() && !kept.empty();
        if (!readable) logger.warn("{} 中保存的权限无法读取，改为 0700", kept_path);
        mode = readable ? parsed & 07777 : uint32_t{0700};
    }
    if (chmod(mount_point.c_str(), *mode) != 0) {
        return folder_lock_error("无法恢复 {} 的权限: {}", mount_point, std::strerror(errno));
    }
    if (unlink(kept_path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
    return {};
}

Status clear_stale_mount(const fs::path& mount_point, const fs::path& cipher_root) {
    struct stat status {};
    const bool disconnected = lstat(mount_point.c_str(), &status) != 0 && errno == ENOTCONN;
    if (!disconnected && !mounted_here(mount_point, mount_type)) {
        const BareFolderHold held(mount_point);
        return give_back_bare_mode(mount_point, cipher_root);
    }
    // Never removed as a folder: below a dead mount may still be the folder that was mounted over.
    const auto cleared = run_fusermount_unmount(mount_point, true);
    // Someone else may have detached it a moment before.
    const bool gone = lstat(mount_point.c_str(), &status) == 0 && !mounted_here(mount_point, mount_type);
    if (!cleared && !gone) {
        return folder_lock_error("无法清理残留的挂载点 {}（可能仍被程序占用）: {}", mount_point, cleared.error().text);
    }
    logger.info("已清理残留的坏挂载点: {}", mount_point);
    const BareFolderHold held(mount_point);
    return give_back_bare_mode(mount_point, cipher_root);
}

std::vector<std::string> programs_using(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& holder : folder_holders(folder)) found.push_back(fmt::format("{} ({})", holder.pid, holder.name));
    return found;
}

Status prepare_mount_point(const fs::path& mount_point) {
    struct stat status {};
    if (lstat(mount_point.c_str(), &status) != 0) {
        if (errno != ENOENT) return folder_lock_error("无法读取挂载点 {}: {}", mount_point, std::strerror(errno));
        if (const auto made = create_folders(mount_point); !made) {
            return folder_lock_error("无法创建挂载点 {}: {}", mount_point, made.error().text);
        }
        return {};
    }
    if (S_ISLNK(status.st_mode)) return folder_lock_error("挂载点是符号链接，拒绝挂载: {}", mount_point);
    if (!S_ISDIR(status.st_mode)) return folder_lock_error("挂载点不是文件夹: {}", mount_point);
    if (mounted_here(mount_point)) return folder_lock_error("挂载点上已挂载着其他文件系统: {}", mount_point);
    std::vector<std::string> names;
    {
        // Closed before the search for programs that hold the folder open, which would find this one.
        auto reader = FolderReader::open(mount_point);
        if (!reader) return folder_lock_error("无法读取挂载点 {}: {}", mount_point, reader.error().text);
        while (names.size() < names_shown) {
            auto next = reader->next();
            if (!next) return folder_lock_error("无法读取挂载点 {}: {}", mount_point, next.error().text);
            if (!*next) break;
            names.push_back((*next)->filename().native());
        }
    }
    if (!names.empty()) {
        return folder_lock_error("挂载点必须是空目录，但 {} 中还有：{}。请把它们移走或删除后重试。", mount_point,
                                 join(names, "、"));
    }
    // libfuse mounts over a folder that a program works in without a word; that program would keep seeing the
    // folder beneath and write its files there, in the clear.
    if (const auto users = programs_using(mount_point); !users.empty()) {
        return folder_lock_error(
            "挂载点 {} 正被其他程序占用，无法挂载。请关闭正在使用这个文件夹的程序（文件管理器窗口、编辑器、终端、同步盘等）"
            "后重试：{}",
            mount_point, join(users, "、"));
    }
    return {};
}

}  // namespace tavik::folder_lock::mount
