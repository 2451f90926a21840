#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "folder_lock/mounter.h"

// The folder that a volume is mounted on: what must be true of it before a mount, what an ended program may have
// left there, and whether this machine can mount at all.
namespace tavik::folder_lock::mount {

/// Where the kernel says each mount is, with its file-system type, from `/proc/self/mountinfo`.
struct MountInfo {
    fs::path mount_point;
    std::string type;
};
std::vector<MountInfo> read_mount_table();
std::vector<MountInfo> parse_mount_table(std::string_view text);

/// `/dev/fuse` and a `fusermount3` that can mount for this user, probed for real.
MountCheck check_fuse();

/// Where a mount keeps the mode it took from the folder beneath it, in its cipher volume's root.
inline constexpr std::string_view bare_mode_file_name = ".tvk-bare-mode";

/// Detaches a mount of ours whose program is gone (the path answers ENOTCONN, or our type is mounted there), and
/// gives the folder beneath back its mode.
Status clear_stale_mount(const fs::path& mount_point, const fs::path& cipher_root);

/// Held while the folder beneath a mount is sealed or given back, and from just before a mount to its seal: a
/// give-back that comes late, from a session that outlived its unmount, never lands halfway through a mount or
/// another give-back of the same folder. Each folder has its own, since a holder reads the folder's cipher folder:
/// one on a share that stopped answering holds up no other folder.
class BareFolderHold {
public:
    explicit BareFolderHold(const fs::path& mount_point);
    void unlock() { lock_.unlock(); }
    /// How many mounts of the folder this process started, read and counted while held.
    uint64_t& mounts_started() { return folder_.mounts_started; }

private:
    struct Folder {
        std::mutex mutex;
        uint64_t mounts_started = 0;
    };
    static Folder& folder_of(const fs::path& mount_point);

    Folder& folder_;
    std::unique_lock<std::mutex> lock_;
};

/// Takes the write bits from the folder that a mount now covers (`bare`, opened before the mount), so that a
/// program that writes by path after the mount is gone is refused instead of leaving plaintext there. Its mode is
/// kept in the volume first, for `give_back_bare_mode`.
Status seal_bare_folder(int bare, const fs::path& cipher_root);
/// Once nothing is mounted there: the mode that `seal_bare_folder` kept, or `mode` when one is given. Both with the
/// folder's `BareFolderHold` held.
Status give_back_bare_mode(const fs::path& mount_point, const fs::path& cipher_root,
                           std::optional<uint32_t> mode = std::nullopt);

/// Creates a missing mount point; refuses a link, a file, an existing mount, a folder with entries, and one that a
/// program works in or holds open.
Status prepare_mount_point(const fs::path& mount_point);

/// The programs ("pid (name)") whose working folder or open files are at or below the path.
std::vector<std::string> programs_using(const fs::path& folder);

}  // namespace tavik::folder_lock::mount
