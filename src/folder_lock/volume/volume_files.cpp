#include "folder_lock/volume/volume_files.h"

#include "folder_lock/volume/deep_paths.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tavik::folder_lock {
namespace {

constexpr int nofollow = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

Status refuse_unplain(std::string_view name) {
    if (is_plain_component(name)) return {};
    return folder_lock_error("无效的文件名: {}", name);
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::string join_relative(std::string_view prefix, std::string_view name) {
    return prefix.empty() ? std::string(name) : fmt::format("{}/{}", prefix, name);
}

bool is_plain_component(std::string_view name) {
    return !names_no_file(name) && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

Result<FolderHandle> FolderHandle::open(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return io_error("路径含 NUL");
    UniqueFd fd(open_deep(path, O_RDONLY | O_DIRECTORY | nofollow));
    if (!fd) return missing_or_os_error(errno);
    return FolderHandle(std::move(fd), path);
}

Result<FolderHandle> FolderHandle::open_folder(std::string_view name) const {
    TRY(refuse_unplain(name));
    const std::string child(name);
    UniqueFd fd(TEMP_FAILURE_RETRY(openat(fd_.get(), child.c_str(), O_RDONLY | O_DIRECTORY | nofollow)));
    if (!fd) return missing_or_os_error(errno);
    return FolderHandle(std::move(fd), path_ / child);
}

Result<UniqueFd> FolderHandle::open_file(std::string_view name, int flags, mode_t mode) const {
    TRY(refuse_unplain(name));
    const std::string child(name);
    // O_NONBLOCK: opening a FIFO would wait for its other end; on a regular file it means nothing.
    UniqueFd file(TEMP_FAILURE_RETRY(openat(fd_.get(), child.c_str(), flags | nofollow | O_NONBLOCK, mode)));
    if (!file) return missing_or_os_error(errno);
    struct stat status {};
    if (fstat(file.get(), &status) != 0) return os_error(errno);
    if (!S_ISREG(status.st_mode)) return io_error("不是普通文件: {}", (path_ / child));
    return file;
}

Result<std::optional<struct stat>> FolderHandle::stat_entry(std::string_view name) const {
    TRY(refuse_unplain(name));
    const std::string child(name);
    struct stat status {};
    if (fstatat(fd_.get(), child.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return status;
    if (errno == ENOENT) return std::nullopt;
    return os_error(errno);
}

Result<std::vector<std::string>> FolderHandle::names() const {
    return folder_names_at(fd_.get());
}

Status FolderHandle::make_folder(std::string_view name, mode_t mode) const {
    TRY(refuse_unplain(name));
    if (mkdirat(fd_.get(), std::string(name).c_str(), mode) != 0) return os_error(errno);
    return {};
}

Status FolderHandle::remove_file(std::string_view name) const {
    TRY(refuse_unplain(name));
    if (unlinkat(fd_.get(), std::string(name).c_str(), 0) != 0) return missing_or_os_error(errno);
    return {};
}

Status FolderHandle::remove_folder(std::string_view name) const {
    TRY(refuse_unplain(name));
    if (unlinkat(fd_.get(), std::string(name).c_str(), AT_REMOVEDIR) != 0) return missing_or_os_error(errno);
    return {};
}

Status FolderHandle::rename_within(std::string_view from, std::string_view to) const {
    TRY(refuse_unplain(from));
    TRY(refuse_unplain(to));
    if (renameat(fd_.get(), std::string(from).c_str(), fd_.get(), std::string(to).c_str()) != 0) {
        return os_error(errno);
    }
    return {};
}

Status FolderHandle::sync() const {
    if (fsync(fd_.get()) != 0) return os_error(errno);
    return {};
}

Result<uint64_t> FolderHandle::mount_id() const {
    struct statx found {};
    if (statx(fd_.get(), "", AT_EMPTY_PATH, statx_identity_mask(), &found) != 0) return os_error(errno);
    return mount_id_of(found);
}

unsigned int statx_identity_mask() {
#ifdef STATX_MNT_ID
    return STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;
#else
    return STATX_BASIC_STATS | STATX_BTIME;
#endif
}

uint64_t mount_id_of(const struct statx& found) {
#ifdef STATX_MNT_ID
    if (found.stx_mask & STATX_MNT_ID) return found.stx_mnt_id;
#endif
    return makedev(found.stx_dev_major, found.stx_dev_minor);
}

Status sync_folder(const fs::path& path) {
    return TRY(FolderHandle::open(path)).sync();
}

Status sync_file_system(const fs::path& folder) {
    const auto handle = TRY(FolderHandle::open(folder));
    if (syncfs(handle.fd()) != 0) return os_error(errno);
    return {};
}

Result<UniqueFd> open_entry(const fs::path& folder, std::string_view name, int flags) {
    return TRY(FolderHandle::open(folder)).open_file(name, flags);
}

FileIdentity FileIdentity::of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           same_time(modified, other.modified) && same_time(changed, other.changed);
}

}  // namespace tavik::folder_lock
