#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "folder_lock/mount/fuse_mount.h"
#include "folder_lock/mount/volume_guard.h"
#include "folder_lock/mounter.h"
#include "folder_lock/policy/bait_files.h"
#include "folder_lock/policy/mounted_volumes.h"
#include "store/database.h"

// The table of mounted volumes, one session each by folder id, and the checks of a mount in their order.
namespace tavik::folder_lock::mount {

/// Where the recorders of each mount send their events, with the folder's id.
struct AuditSinks {
    std::function<void(std::string_view folder_id, const DenialEvent&)> denied;
    std::function<void(std::string_view folder_id, const AccessEvent&)> accessed;
    /// Learns the bait files laid in each mount while the bait switch is on.
    BaitFiles* bait = nullptr;
};

class FuseMounter final : public VolumeMounter, public MountedVolumes {
public:
    /// Rules and settings are read from `db`; `identity` tells a thread's process (procfs when empty).
    explicit FuseMounter(store::Database& db, AccessPolicy::IdentityReader identity = {})
        : db_(db), identity_(std::move(identity)) {}
    /// Detaches every mount still here, writing back first.
    ~FuseMounter() override;

    MountCheck check() const override;
    Status clear_stale(const LockedFolder& folder) override;
    Status mount(const LockedFolder& folder, Secret key) override;
    Status unmount(std::string_view folder_id) override;
    Result<bool> unmount_exactly(const FolderMount& mount, WhenBusy when_busy) override;
    bool is_mounted(std::string_view folder_id) const override;
    std::vector<std::string> mounted() const override;
    std::vector<FolderMount> mounts() const override;
    int64_t last_activity() const override { return last_fs_activity(); }
    void forget_activity() override { forget_fs_activity(); }

    /// For the mounts from now on.
    void set_audit_sinks(AuditSinks sinks);
    /// A mounted folder's policy from now on, as when its rules change.
    Status set_policy(std::string_view folder_id, PolicyMode mode, std::vector<ProcessRule> rules);
    /// Reads the folder's rules again and applies them; nothing when it is not mounted.
    Status refresh_policy(const LockedFolder& folder);

    std::vector<std::string> mounted_folder_ids() const override { return mounted(); }
    /// Between mounts and unmounts, so that a mount can't start with rules older than those installed here.
    void refresh_policy(const std::string& folder_id,
                        const std::function<std::optional<PolicyRules>()>& build) override;
    void set_access_audit(bool on) override;

private:
    struct Entry {
        fs::path mount_point;
        std::shared_ptr<FuseMount> mount;
        std::shared_ptr<VolumeGuard> guard;
        uint64_t number = 0;
    };
    std::optional<Entry> find(std::string_view folder_id) const;
    /// With the operations' lock held.
    Status unmount_entry(std::string_view folder_id, const Entry& entry, WhenBusy when_busy);
    Result<PolicyRules> rules_of(const LockedFolder& folder) const;

    store::Database& db_;
    AccessPolicy::IdentityReader identity_;
    std::mutex sinks_mutex_;
    AuditSinks sinks_;
    /// One mount or unmount of a folder at a time, but for the unmounts of given mounts, which go side by side. Each
    /// folder has its own: one whose cipher folder lies on a share that stopped answering, where its mount or its
    /// volume's save waits, holds up no other folder's.
    std::shared_mutex& operations_of(std::string_view folder_id);
    std::mutex operations_mutex_;
    std::map<std::string, std::unique_ptr<std::shared_mutex>, std::less<>> operations_;
    uint64_t last_number_ = 0;  ///< Of the last mount; with the table's lock held.
    mutable std::mutex table_mutex_;
    std::map<std::string, Entry, std::less<>> table_;
};

}  // namespace tavik::folder_lock::mount
