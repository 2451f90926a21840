#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crypto/secret.h"
#include "folder_lock/ledger.h"

// What the folder service asks of mount mode, which lives in a library of its own above this one: whether this
// machine can mount, and mounting and unmounting one folder's volume at its own path.
namespace tavik::folder_lock {

/// The largest file that a folder may hold when it is locked in mount mode: the chunks of a file changed out of order
/// stay in memory until they are written back.
inline constexpr uint64_t largest_mounted_file = uint64_t{1} << 28;

/// What an unmount does while the folder is in use: waits a moment for a program that only glanced in to let go,
/// gives up at once, or, as the quit does, detaches the mount lazily: its volume then stops taking changes and saves
/// every write it answered, whoever still holds a file there.
enum class WhenBusy { WaitAMoment, GiveUp, Detach };

struct MountCheck {
    bool available = false;
    std::optional<std::string> version;
    std::string message;
};

/// One mount of a folder. Each mount has a larger number than every one before it, however soon it follows them, so
/// that the mount a retry means is never taken for one that the user made since.
struct FolderMount {
    std::string folder_id;
    uint64_t number = 0;

    bool operator==(const FolderMount&) const = default;
};

class VolumeMounter {
public:
    virtual ~VolumeMounter() = default;

    virtual MountCheck check() const = 0;
    /// Detaches a mount that an ended program left at the folder's path, before anything else touches the folder, and
    /// gives the folder beneath back the mode that the mount took from it.
    virtual Status clear_stale(const LockedFolder& folder) = 0;
    /// Serves the volume's plain view at the folder's path, which must be an empty folder that nothing uses.
    virtual Status mount(const LockedFolder& folder, Secret key) = 0;
    /// Writes back, detaches and forgets the key. Fails, leaving the view served, while something there is open.
    virtual Status unmount(std::string_view folder_id) = 0;
    /// As `unmount`, of that mount only: false, with nothing done, once the folder is served by a later mount or by
    /// none. Safe beside another call of it for a different mount.
    virtual Result<bool> unmount_exactly(const FolderMount& mount, WhenBusy when_busy) = 0;
    virtual bool is_mounted(std::string_view folder_id) const = 0;
    virtual std::vector<std::string> mounted() const = 0;
    /// The mounts that serve folders now.
    virtual std::vector<FolderMount> mounts() const = 0;
    /// When a mounted volume was last mounted or had a file opened, read or written, in seconds since 1970; 0 once
    /// `forget_activity` ran and nothing happened since.
    virtual int64_t last_activity() const = 0;
    virtual void forget_activity() = 0;
};

}  // namespace tavik::folder_lock
