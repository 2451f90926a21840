#pragma once

#include <sys/types.h>

#include <cstdint>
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

/// The Tgid of /proc/<tid>/status.
std::optional<pid_t> tgid_in_status(std::string_view status);

/// The process that a thread belongs to; none once the thread is gone.
std::optional<pid_t> thread_group_of(pid_t tid);

/// The path of the program that the thread `tid` runs, as the kernel names it now: one look, through the thread's own
/// entry, so it follows an exec at once. Replaced or deleted since it started, the program keeps its old path. None
/// when it can't be read: the thread ended, or belongs to someone we may not look at.
std::optional<std::string> image_path_of(pid_t tid);

/// Of the process that the thread `tid` belongs to (file systems are told thread ids). A program whose file was
/// replaced or deleted since it started keeps its old path. None when any of it can't be read: the process ended,
/// or belongs to someone we may not look at.
std::optional<ProcessIdentity> process_image_path(pid_t tid);

}  // namespace tavik::folder_lock
