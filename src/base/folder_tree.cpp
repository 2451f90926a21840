#include "base/folder_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>

#include <deque>

namespace tavik {
namespace {

/// Folders held open at once: the deepest ones on the way down. A tree no deeper than this is read in one go.
constexpr size_t open_levels = 16;
/// A removal whose pass took something away tries again, for a file system whose places in a folder moved when
/// entries went and the pass read on past some.
constexpr int removal_passes = 8;

/// A folder on the way down. A walk holds one for each, however deep: it keeps what tells the folder from another and
/// no more of its facts.
struct Level {
    std::string name;  ///< In the folder above; empty for the root.
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    DIR* stream = nullptr;
    long resume = 0;  ///< Where its reading goes on once its stream was closed.

    void know(const struct stat& info) {
        device = info.st_dev;
        inode = info.st_ino;
        mode = info.st_mode;
    }
    bool is(const struct stat& info) const { return info.st_dev == device && info.st_ino == inode; }
    struct stat facts() const {
        struct stat info {};
        info.st_dev = device;
        info.st_ino = inode;
        info.st_mode = mode;
        return info;
    }
};

Result<DIR*> stream_of(int fd) {
    if (fd < 0) return os_error(errno);
    DIR* stream = fdopendir(fd);
    if (stream) return stream;
    const int cause = errno;
    ::close(fd);
    return os_error(cause);
}

class Walk {
public:
    explicit Walk(const TreeVisit& visit) : visit_(visit) {}
    ~Walk() {
        for (auto& level : levels_) {
            if (level.stream) closedir(level.stream);
        }
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    Status run(const fs::path& root) {
        Level top;
        top.stream = TRY(stream_of(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
        levels_.push_back(std::move(top));
        ++open_;
        struct stat info {};
        if (::fstat(dirfd(levels_.back().stream), &info) != 0) return os_error(errno);
        levels_.back().know(info);
        if (visit_.one_mount) mount_ = mount_at(dirfd(levels_.back().stream), "", AT_EMPTY_PATH);
        while (!levels_.empty()) {
            errno = 0;
            const dirent* found = readdir(levels_.back().stream);
            if (!found) {
                if (errno != 0) return os_error(errno);
                TRY(leave());
                continue;
            }
            const std::string_view name = found->d_name;
            if (name != "." && name != "..") TRY(meet(std::string(name)));
        }
        return {};
    }

private:
    Status meet(const std::string& name) {
        const int at = dirfd(levels_.back().stream);
        struct stat info {};
        if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
        if (visit_.one_mount && S_ISDIR(info.st_mode) && !on_our_mount(at, name, info)) return {};
        const bool go_in = visit_.entry({at, name, info, levels_.size() - 1});
        if (!go_in || !S_ISDIR(info.st_mode)) return {};
        const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int cause = errno;
            const bool changed = cause == ENOENT || cause == ENOTDIR || cause == ELOOP;
            if (visit_.miss_nothing && !changed) return os_error(cause);
            return {};
        }
        const auto stream = stream_of(fd);
        if (!stream) {
            if (visit_.miss_nothing) return tl::make_unexpected(stream.error());
            return {};
        }
        struct stat opened {};
        if (::fstat(dirfd(*stream), &opened) != 0 || !same_file(opened, info)) {
            closedir(*stream);
            return {};
        }
        if (open_ == open_levels) close_shallowest();
        levels_.push_back({name});
        levels_.back().know(opened);
        levels_.back().stream = *stream;
        ++open_;
        return {};
    }

    /// The shallowest open level, the first of the deepest `open_` ones, keeps its place and lets go of its stream.
    void close_shallowest() {
        auto& level = levels_[levels_.size() - open_];
        level.resume = telldir(level.stream);
        closedir(std::exchange(level.stream, nullptr));
        --open_;
    }

    Status leave() {
        if (levels_.size() > 1 && !levels_[levels_.size() - 2].stream) TRY(reopen_parent());
        closedir(std::exchange(levels_.back().stream, nullptr));
        --open_;
        const auto done = std::move(levels_.back());
        levels_.pop_back();
        if (!levels_.empty() && visit_.left) {
            const auto facts = done.facts();
            visit_.left({dirfd(levels_.back().stream), done.name, facts, levels_.size() - 1});
        }
        return {};
    }

    Status reopen_parent() {
        auto& parent = levels_[levels_.size() - 2];
        const int fd = ::openat(dirfd(levels_.back().stream), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        auto* stream = TRY(stream_of(fd));
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !parent.is(info)) {
            closedir(stream);
            return io_error("遍历时文件夹被移走了: {}", levels_.back().name);
        }
        seekdir(stream, parent.resume);
        parent.stream = stream;
        ++open_;
        return {};
    }

    /// Which mount a name of the folder at `at` lies on: its id where the system tells it, else its device.
    static std::pair<uint64_t, uint64_t> mount_at(int at, const char* name, int flags) {
        struct statx info {};
        if (::statx(at, name, flags | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0) return {};
        const uint64_t id = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0;
        return {id, makedev(info.stx_dev_major, info.stx_dev_minor)};
    }

    bool on_our_mount(int at, const std::string& name, const struct stat& info) const {
        if (info.st_dev != mount_.second) return false;
        const auto [id, device] = mount_at(at, name.c_str(), 0);
        return device == mount_.second && (id == mount_.first || id == 0 || mount_.first == 0);
    }

    const TreeVisit& visit_;
    /// The root's mount, for a walk that keeps to it.
    std::pair<uint64_t, uint64_t> mount_;
    // A deque grows without moving what it holds, so a deep walk never holds its levels twice over.
    std::deque<Level> levels_;
    size_t open_ = 0;
};

}  // namespace

bool make_folder_ours(const TreeEntry& entry) {
    constexpr mode_t ours = S_IRWXU;
    const auto mode = entry.info.st_mode & 07777;
    if ((mode & ours) == ours) return true;
    // The name may have become a link since the walk looked: only the folder met is changed, never what a link leads
    // to. Opened as a path alone, since a folder without rights can't be opened for reading, and changed through the
    // descriptor's own link, which leads to that very folder.
    const UniqueFd folder(::openat(entry.folder, entry.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!folder || ::fstat(folder.get(), &opened) != 0 || !same_file(opened, entry.info)) return false;
    return ::chmod(descriptor_path(folder).c_str(), mode | ours) == 0;
}

Status walk_folder_tree(const fs::path& root, const TreeVisit& visit) {
    TRY(check_path(root));
    return Walk(visit).run(root);
}

Status remove_folder_tree(const fs::path& root) {
    TRY(check_path(root));
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0) return errno == ENOENT ? Status() : os_error(errno);
    if (!S_ISDIR(info.st_mode)) return ::unlink(root.c_str()) == 0 || errno == ENOENT ? Status() : os_error(errno);
    const auto whole = root.string();
    (void)make_folder_ours({AT_FDCWD, whole, info, 0});
    for (int pass = 0;; ++pass) {
        uint64_t removed = 0;
        const TreeVisit visit{
            .entry =
                [&removed](const TreeEntry& entry) {
                    if (S_ISDIR(entry.info.st_mode)) {
                        // What can't be made ours shows when its entries can't be removed.
                        (void)make_folder_ours(entry);
                        return true;
                    }
                    if (::unlinkat(entry.folder, entry.name.c_str(), 0) == 0) ++removed;
                    return false;
                },
            .left =
                [&removed](const TreeEntry& entry) {
                    if (::unlinkat(entry.folder, entry.name.c_str(), AT_REMOVEDIR) == 0) ++removed;
                },
            .one_mount = true,
        };
        const auto walked = walk_folder_tree(root, visit);
        if (::rmdir(root.c_str()) == 0 || errno == ENOENT) return {};
        const int cause = errno;
        if (removed == 0 || pass + 1 == removal_passes) return walked ? os_error(cause) : walked;
    }
}

}  // namespace tavik
