#include "folder_lock/volume/deep_paths.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "folder_lock/volume/volume_files.h"

namespace tavik::folder_lock {
namespace {

/// The most bytes of path that one call takes, its NUL aside.
constexpr size_t longest_call_path = PATH_MAX - 1;

Status remove_below(const FolderHandle& folder) {
    for (const auto& name : TRY(folder.names())) {
        const auto found = TRY(folder.stat_entry(name));
        if (!found) continue;
        if (S_ISDIR(found->st_mode)) {
            TRY(remove_below(TRY(folder.open_folder(name))));
            TRY(folder.remove_folder(name));
        } else if (const auto removed = folder.remove_file(name);
                   !removed && removed.error().kind != ErrorKind::NotFound) {
            return removed;
        }
    }
    return {};
}

}  // namespace

Failure missing_or_os_error(int number) {
    if (number == ENOENT) return not_found("{}", std::strerror(number));
    return os_error(number);
}

std::optional<PathAt> PathAt::reach(const fs::path& path) {
    const auto& text = path.native();
    if (text.size() <= longest_call_path) return PathAt({}, text);
    UniqueFd dir;
    size_t start = 0;
    while (text.size() - start > longest_call_path) {
        // The longest part that ends at a slash and fits in one call.
        const auto cut = text.rfind('/', start + longest_call_path - 1);
        if (cut == std::string::npos || cut < start) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        // A leading slash alone is the root folder.
        const auto part = cut == 0 ? std::string("/") : text.substr(start, cut - start);
        if (!part.empty()) {
            UniqueFd next(
                TEMP_FAILURE_RETRY(openat(dir ? dir.get() : AT_FDCWD, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
            if (!next) return std::nullopt;
            dir = std::move(next);
        }
        start = cut + 1;
    }
    return PathAt(std::move(dir), text.substr(start));
}

int open_deep(const fs::path& path, int flags, mode_t mode) {
    const auto at = PathAt::reach(path);
    return at ? TEMP_FAILURE_RETRY(openat(at->dir(), at->rest(), flags, mode)) : -1;
}

int mkdir_deep(const fs::path& path, mode_t mode) {
    const auto at = PathAt::reach(path);
    return at ? mkdirat(at->dir(), at->rest(), mode) : -1;
}

int rename_deep(const fs::path& from, const fs::path& to, unsigned flags) {
    const auto source = PathAt::reach(from);
    if (!source) return -1;
    const auto target = PathAt::reach(to);
    return target ? renameat2(source->dir(), source->rest(), target->dir(), target->rest(), flags) : -1;
}

int lstat_deep(const fs::path& path, struct stat& status) {
    const auto at = PathAt::reach(path);
    return at ? fstatat(at->dir(), at->rest(), &status, AT_SYMLINK_NOFOLLOW) : -1;
}

int unlink_deep(const fs::path& path, int flags) {
    const auto at = PathAt::reach(path);
    return at ? unlinkat(at->dir(), at->rest(), flags) : -1;
}

bool exists_deep(const fs::path& path) {
    struct stat status {};
    return lstat_deep(path, status) == 0;
}

bool is_folder_deep(const fs::path& path) {
    struct stat status {};
    return lstat_deep(path, status) == 0 && S_ISDIR(status.st_mode);
}

Result<UniqueFd> open_file_deep(const fs::path& path, int flags, mode_t mode) {
    if (path.native().find('\0') != std::string::npos) return io_error("路径含 NUL");
    // O_NONBLOCK: opening a FIFO would wait for its other end; on a regular file it means nothing.
    UniqueFd file(open_deep(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
    if (!file) return missing_or_os_error(errno);
    struct stat status {};
    if (fstat(file.get(), &status) != 0) return os_error(errno);
    if (S_ISDIR(status.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(status.st_mode)) return io_error("不是普通文件: {}", path);
    return file;
}

Status create_private_folders_deep(const fs::path& path) {
    if (path.empty() || is_folder_deep(path)) return {};
    if (path.has_relative_path() && path.has_parent_path() && path.parent_path() != path) {
        TRY(create_private_folders_deep(path.parent_path()));
    }
    if (mkdir_deep(path, private_folder_mode) == 0) return {};
    const int cause = errno;
    if (cause == EEXIST && is_folder_deep(path)) return {};
    return os_error(cause);
}

Status remove_tree_deep(const fs::path& path) {
    struct stat status {};
    if (lstat_deep(path, status) != 0) return errno == ENOENT ? Status() : os_error(errno);
    if (S_ISDIR(status.st_mode)) {
        TRY(remove_below(TRY(FolderHandle::open(path))));
        if (unlink_deep(path, AT_REMOVEDIR) != 0 && errno != ENOENT) return os_error(errno);
        return {};
    }
    if (unlink_deep(path) != 0 && errno != ENOENT) return os_error(errno);
    return {};
}

Status remove_tree_in(const FolderHandle& folder, std::string_view name) {
    const auto found = TRY(folder.stat_entry(name));
    if (!found) return {};
    const auto removed = [&]() -> Status {
        if (!S_ISDIR(found->st_mode)) return folder.remove_file(name);
        const auto below = TRY(folder.open_folder(name));
        TRY(remove_below(below));
        return folder.remove_folder(name);
    }();
    if (!removed && removed.error().kind != ErrorKind::NotFound) return removed;
    return {};
}

}  // namespace tavik::folder_lock
