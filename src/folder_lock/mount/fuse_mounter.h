#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "folder_lock/mount/fuse_mount.h"
#include "folder_lock/mounter.h"

// The table of mounted volumes, one session each by folder id, and the checks of a mount in their order.
namespace tavik::folder_lock::mount {

/// The gate of one folder's mount, from its rules as they are when it mounts. A failure refuses the mount: without
/// its rules a folder would be open to every program.
using GateFactory = std::function<Result<AccessGate>(const LockedFolder& folder)>;

class FuseMounter final : public VolumeMounter {
public:
    explicit FuseMounter(GateFactory gates) : gates_(std::move(gates)) {}
    /// Detaches every mount still here, writing back first.
    ~FuseMounter() override;

    MountCheck check() const override;
    Status clear_stale(const fs::path& mount_point) override;
    Status mount(const LockedFolder& folder, Secret key) override;
    Status unmount(std::string_view folder_id) override;
    bool is_mounted(std::string_view folder_id) const override;
    std::vector<std::string> mounted() const override;

    /// The folder's gate from now on, as when its rules change while it is mounted.
    Status refresh_gate(const LockedFolder& folder);

private:
    struct Entry {
        fs::path mount_point;
        std::shared_ptr<FuseMount> mount;
    };
    std::shared_ptr<FuseMount> find(std::string_view folder_id) const;

    GateFactory gates_;
    std::mutex operations_;  ///< One mount or unmount at a time.
    mutable std::mutex table_mutex_;
    std::map<std::string, Entry, std::less<>> table_;
};

}  // namespace tavik::folder_lock::mount
