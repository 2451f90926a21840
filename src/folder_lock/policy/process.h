#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::folder_lock {

/// A running program as the policy knows it: the path it was started from and when it started, which together
/// tell a reused pid from the process that had it before.
struct ProcessIdentity {
    std::string image_path;
    uint64_t start_time = 0;  ///< Clock ticks after boot.
    pid_t pid = 0;            ///< The process, not the thread.

    bool operator==(const ProcessIdentity&) const = default;
};

/// A file as the kernel tells files apart, with the time of its last change (an inode number that is freed and given
/// to a new file comes back with a later time), and the mount it was reached through.
struct ProgramFile {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t changed_ns = 0;
    uint64_t mount = 0;  ///< The kernel's number of the mount; 0 when it doesn't say.
    /// The number that no later mount is given, where the kernel has one: `mount` goes to the next mount made once
    /// this one is gone, in any namespace.
    uint64_t unique_mount = 0;
    uint64_t links = 0;  ///< Names it has on its file system; 0 once it has none.

    bool same_file(const ProgramFile& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const ProgramFile&) const = default;
};

/// Whether a file system is one that this process serves, which must never be entered while one of its requests
/// waits for the answer.
using ServedDevice = std::function<bool(uint64_t device)>;

/// The Tgid of /proc/<tid>/status.
std::optional<pid_t> tgid_in_status(std::string_view status);

/// The process that a thread belongs to; none once the thread is gone.
std::optional<pid_t> thread_group_of(pid_t tid);

/// The path of the program that the thread `tid` runs, as the kernel names it now: one look, through the thread's own
/// entry, so it follows an exec at once. The kernel names it as the mount that it was reached through sees it, which
/// need not be one of ours (see `mount_is_ours`). Replaced or deleted since it started, the program keeps its old
/// path. None when it can't be read: the thread ended, or belongs to someone we may not look at.
std::optional<std::string> image_path_of(pid_t tid);

/// Whether a mount is one of our own mount namespace, whose paths therefore mean for us what they say.
bool mount_is_ours(uint64_t mount);

/// The file that the thread `tid` runs, whatever it is called where the thread runs, with the mount it was reached
/// through: one look, taken from what the kernel holds, without asking the file system beneath, which may be one that
/// waits for this very thread.
std::optional<ProgramFile> running_file_of(pid_t tid);

/// The file that `path` names in our own view, followed one name at a time. None where a name along it is a
/// symbolic link (the kernel's names of programs have none), and where it enters a file system that `avoided` says
/// this process serves.
std::optional<ProgramFile> file_named(std::string_view path, const ServedDevice& avoided = {});

/// Of the process that the thread `tid` belongs to (file systems are told thread ids). A program whose file was
/// replaced or deleted since it started keeps its old path. None when any of it can't be read: the process ended,
/// or belongs to someone we may not look at.
std::optional<ProcessIdentity> process_image_path(pid_t tid);

}  // namespace tavik::folder_lock
