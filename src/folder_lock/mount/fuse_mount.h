#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/files.h"
#include "folder_lock/mount/volume_fs.h"
#include "folder_lock/policy/access_policy.h"

struct fuse_session;

// The kernel's side of a mounted volume: one libfuse low-level session per volume, served by a thread of its own that
// libfuse grows into several. A program that ends without unmounting leaves a dead mount, which answers ENOTCONN until
// the next start takes it away: were it detached at once, whatever still wrote by path would write into the folder
// beneath, in the clear. That folder loses its write bits while it is covered, for the same reason. Every request
// that names something, opens it, lists it, reads its attributes or changes it first asks the gate, as the thread
// that sends it, whoever opened what it names.
namespace tavik::folder_lock::mount {

/// The file-system type that `/proc/self/mountinfo` shows for our mounts.
inline constexpr std::string_view mount_type = "fuse.tavik";

/// The plain path below the mount ("/a/b") of what a request names, made only when asked: most requests are decided
/// without it.
using PathOf = std::function<std::string()>;

/// Asked before a request is served, by several threads at once: the calling thread, the path of what it names, its
/// class, and whether it opens a file (the opens that an access audit records). False refuses it with EACCES.
using AccessGate = std::function<bool(pid_t thread, const PathOf& path, AccessKind access, bool opens_file)>;

class FuseMount {
public:
    /// Mounts and starts serving; the mount point has been checked. `thread_name` names the session's thread.
    static Result<std::unique_ptr<FuseMount>> start(const fs::path& mount_point, std::unique_ptr<VolumeFs> volume,
                                                    AccessGate gate, const std::string& thread_name);
    /// A mount still in place at the end is detached lazily, and its volume closed; the folder beneath then stays
    /// without its write bits until the next start.
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    /// Detaches the mount; while something has a file open there (a moment later, unless `when_busy` gives up at
    /// once), it stays and this fails with a sentence that names who holds it, unless `when_busy` detaches it lazily.
    /// On success the volume is written back and closed, and the session ends, or is left to end when the kernel
    /// lets go.
    Status unmount(WhenBusy when_busy = WhenBusy::WaitAMoment);
    bool mounted() const { return mounted_; }
    VolumeFs& volume();
    /// Replaces the gate; requests after the return see the new one.
    void set_gate(AccessGate gate);
    /// Lets the kernel keep names and attributes for a while, or no longer: whenever it is set off (again or not),
    /// whatever the kernel kept is dropped before the return. Off until asked: then no name is kept, and an attribute
    /// until the end of the kernel's next clock tick.
    void set_caching(bool on);

    struct State;
    struct SessionEnd;

private:
    FuseMount(fs::path mount_point, uint64_t number, std::unique_ptr<State> state);
    /// Ends the session and closes the volume once the mount is detached, `lazily` or not.
    Status finish(bool lazily);
    /// Who holds the folder, for a person to close; empty when none of them can be seen.
    std::string holders() const;

    fs::path mount_point_;
    uint64_t number_;  ///< Among the mounts of the same folder in this process.
    std::unique_ptr<State> state_;
    std::thread thread_;
    std::future<void> ended_;
    std::shared_ptr<SessionEnd> end_;
    std::atomic<bool> mounted_{false};
};

/// Whether the file system on `device` is one of the mounts that this process serves now.
bool served_here(uint64_t device);

/// Runs `fusermount3 -u` (or with `lazy`, `-uz`) on the path; the helper's own words on failure.
Status run_fusermount_unmount(const fs::path& mount_point, bool lazy);

}  // namespace tavik::folder_lock::mount
