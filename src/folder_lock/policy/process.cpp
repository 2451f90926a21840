#include "folder_lock/policy/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <charconv>
#include <mutex>
#include <unordered_set>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"

namespace tavik::folder_lock {
namespace {

fs::path proc_entry(pid_t pid, std::string_view name) {
    return fs::path("/proc") / std::to_string(pid) / std::string(name);
}

std::optional<uint64_t> start_time_of(pid_t pid) {
    const auto line = read_file(proc_entry(pid, "stat"), 4096);
    return line ? start_time_in_stat(*line) : std::nullopt;
}

/// `/proc/<pid>/<name>`, made without allocating: asked at every request of a mounted folder whose rules are on.
using ProcLink = std::array<char, 48>;

ProcLink proc_link(pid_t pid, std::string_view name) {
    ProcLink link{};
    fmt::format_to_n(link.data(), link.size() - 1, "/proc/{}/{}", pid, name);
    return link;
}

ProgramFile program_file_of(const struct statx& found) {
    ProgramFile file{makedev(found.stx_dev_major, found.stx_dev_minor), found.stx_ino,
                     int64_t{found.stx_ctime.tv_sec} * 1'000'000'000 + found.stx_ctime.tv_nsec};
    if ((found.stx_mask & STATX_NLINK) != 0) file.links = found.stx_nlink;
    if ((found.stx_mask & STATX_MNT_ID) != 0) file.mount = found.stx_mnt_id;
    return file;
}

/// Asks statx for the mount's number that is never given again (Linux 6.8), in `stx_mnt_id` in place of the other;
/// not in every C library's headers yet.
constexpr unsigned statx_mnt_id_unique = 0x00004000U;

/// `at`, or `name` in the folder `at`; never asks a file system for attributes it already gave.
std::optional<struct statx> stat_of(int at, const char* name, int flags) {
    struct statx found {};
    constexpr unsigned wanted = STATX_TYPE | STATX_INO | STATX_CTIME | STATX_NLINK | STATX_MNT_ID;
    if (statx(at, name, flags | AT_STATX_DONT_SYNC, wanted, &found) != 0) return std::nullopt;
    return found;
}

/// The mounts of our own namespace, read again whenever the kernel says that the table changed: a number given back
/// by a mount that went may be given to a mount elsewhere.
class OurMounts {
public:
    bool contains(uint64_t mount) {
        const std::lock_guard lock(mutex_);
        if (!table_) table_ = UniqueFd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        if (!table_) return false;
        pollfd changed{.fd = table_.get(), .events = POLLPRI, .revents = 0};
        if (::poll(&changed, 1, 0) < 0) return false;
        if (!read_ || (changed.revents & (POLLERR | POLLPRI)) != 0) read_ = read_table();
        return read_ && ids_.contains(mount);
    }

private:
    bool read_table() {
        ids_.clear();
        if (::lseek(table_.get(), 0, SEEK_SET) != 0) return false;
        std::string text;
        std::array<char, 1 << 16> chunk;
        for (;;) {
            const auto got = ::read(table_.get(), chunk.data(), chunk.size());
            if (got < 0) return false;
            if (got == 0) break;
            text.append(chunk.data(), static_cast<size_t>(got));
            if (text.size() > longest_table) return false;
        }
        for (const auto line : split_lines(text)) {
            uint64_t id = 0;
            const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), id);
            if (error == std::errc{} && end != line.data()) ids_.insert(id);
        }
        return true;
    }

    static constexpr size_t longest_table = 16 << 20;
    std::mutex mutex_;
    UniqueFd table_;
    bool read_ = false;
    std::unordered_set<uint64_t> ids_;
};

using LinkText = std::array<char, 4096>;

std::optional<std::string_view> link_text(const ProcLink& link, LinkText& buffer) {
    const auto length = readlink(link.data(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string_view(buffer.data(), static_cast<size_t>(length));
}

std::optional<std::string> exe_of(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto link = proc_link(pid, "exe");
    LinkText buffer;
    auto image = link_text(link, buffer);
    if (!image) return std::nullopt;
    constexpr std::string_view deleted = " (deleted)";
    if (image->ends_with(deleted)) {
        // The kernel's mark, or a file that was named so: the mark only on a file that has no name left. Its links
        // are counted before the name is read again, so a file named so that is deleted in between reads with a
        // second mark; and the file must be the same one on both sides, so that an exec in between is not believed.
        const auto before = stat_of(AT_FDCWD, link.data(), 0);
        image = link_text(link, buffer);
        const auto after = stat_of(AT_FDCWD, link.data(), 0);
        if (!image || !before || !after || !program_file_of(*before).same_file(program_file_of(*after))) {
            return std::nullopt;
        }
        const bool unlinked = (before->stx_mask & STATX_NLINK) != 0 && before->stx_nlink == 0;
        if (unlinked && image->ends_with(deleted)) image->remove_suffix(deleted.size());
    }
    if (!image->starts_with('/')) return std::nullopt;
    return std::string(*image);
}

}  // namespace

std::optional<pid_t> tgid_in_status(std::string_view status) {
    for (const auto line : split_lines(status)) {
        if (!line.starts_with("Tgid:")) continue;
        const auto value = trim(line.substr(5));
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
        if (error != std::errc{} || end != value.data() + value.size() || pid <= 0) return std::nullopt;
        return pid;
    }
    return std::nullopt;
}

std::optional<pid_t> thread_group_of(pid_t tid) {
    if (tid <= 0) return std::nullopt;
    const auto status = read_file(proc_entry(tid, "status"), 1 << 16);
    return status ? tgid_in_status(*status) : std::nullopt;
}

std::optional<std::string> image_path_of(pid_t tid) {
    return exe_of(tid);
}

bool mount_is_ours(uint64_t mount) {
    static OurMounts ours;
    return mount != 0 && ours.contains(mount);
}

std::optional<ProgramFile> running_file_of(pid_t tid) {
    if (tid <= 0) return std::nullopt;
    const auto link = proc_link(tid, "exe");
    const auto found = stat_of(AT_FDCWD, link.data(), 0);
    if (!found) return std::nullopt;
    auto file = program_file_of(*found);
    struct statx unique {};
    if (statx(AT_FDCWD, link.data(), AT_STATX_DONT_SYNC, statx_mnt_id_unique, &unique) == 0 &&
        (unique.stx_mask & statx_mnt_id_unique) != 0)
        file.unique_mount = unique.stx_mnt_id;
    return file;
}

std::optional<ProgramFile> file_named(std::string_view path, const ServedDevice& avoided) {
    if (!path.starts_with('/')) return std::nullopt;
    UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return std::nullopt;
    std::optional<struct statx> found;
    for (const auto name : split(path.substr(1), "/")) {
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        // Name by name, so that a file system of ours is seen at its root, before anything in it is asked.
        UniqueFd next(::openat(at.get(), std::string(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::nullopt;
        found = stat_of(next.get(), "", AT_EMPTY_PATH);
        if (!found || S_ISLNK(found->stx_mode)) return std::nullopt;
        if (avoided && avoided(makedev(found->stx_dev_major, found->stx_dev_minor))) return std::nullopt;
        at = std::move(next);
    }
    if (!found) return std::nullopt;
    return program_file_of(*found);
}

std::optional<ProcessIdentity> process_image_path(pid_t tid) {
    const auto pid = thread_group_of(tid);
    if (!pid) return std::nullopt;
    // The start time is read on both sides of the link, so that a pid taken over in between is not believed.
    const auto started = start_time_of(*pid);
    if (!started) return std::nullopt;
    auto image = exe_of(*pid);
    if (!image || start_time_of(*pid) != started) return std::nullopt;
    return ProcessIdentity{std::move(*image), *started, *pid};
}

}  // namespace tavik::folder_lock
