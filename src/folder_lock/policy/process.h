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

/// A file as the kernel tells files apart, with the time of its last change: an inode number that is freed and given
/// to a new file comes back with a later time.
struct ProgramFile {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t changed_ns = 0;

    bool same_file(const ProgramFile& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const ProgramFile&) const = default;
};

/// The program that a thread runs, by the path the kernel names it with.
struct ThreadImage {
    std::string path;
    /// The thread resolves paths in another mount namespace than ours, where a mount may have put any file at that
    /// path: there the path says what the program is called, and only its file says what it is.
    bool elsewhere = false;

    bool operator==(const ThreadImage&) const = default;
};

/// Whether a file system is one that this process serves, which must never be entered while one of its requests
/// waits for the answer.
using ServedDevice = std::function<bool(uint64_t device)>;

/// The Tgid of /proc/<tid>/status.
std::optional<pid_t> tgid_in_status(std::string_view status);

/// The process that a thread belongs to; none once the thread is gone.
std::optional<pid_t> thread_group_of(pid_t tid);

/// The program that the thread `tid` runs, as the kernel names it now, and whether it names it in our mount
/// namespace: one look at each, through the thread's own entries, so it follows an exec at once. Replaced or deleted
/// since it started, the program keeps its old path. None when it can't be read: the thread ended, or belongs to
/// someone we may not look at.
std::optional<ThreadImage> thread_image(pid_t tid);

/// The file that the thread `tid` runs, whatever it is called where the thread runs. Taken from what the kernel
/// holds, without asking the file system beneath, which may be one that waits for this very thread.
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
