#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "folder_lock/mount/fuse_mount.h"
#include "folder_lock/policy/access_policy.h"

// Who may use one mounted folder: its access policy, and the two recorders that the access audit fills in, one for
// refusals and one for allowed opens of files.
namespace tavik::folder_lock::mount {

using DenialRecorder = std::function<void(const DenialEvent&)>;
using AccessRecorder = std::function<void(const AccessEvent&)>;

class VolumeGuard {
public:
    /// `identity` tells a thread's process; the real one reads procfs.
    VolumeGuard(const AccessPolicy::IdentityReader& identity, bool access_audit);

    void set_policy(PolicyMode mode, std::vector<ProcessRule> rules) { policy_.set(mode, std::move(rules)); }
    /// Allowed opens are reported from the next one on, or no longer.
    void set_access_audit(bool on) { access_audit_ = on; }
    void set_on_denied(DenialRecorder recorder);
    void set_on_access(AccessRecorder recorder);

    /// Decides a request, and records it: every refusal, and each allowed open of a file when the audit is on.
    bool decide(pid_t thread, const PathOf& path, AccessKind access, bool opens_file);
    /// The gate that a mount asks.
    static AccessGate gate_of(std::shared_ptr<VolumeGuard> guard);

private:
    AccessPolicy policy_;
    AccessPolicy::IdentityReader identity_;
    std::atomic<bool> access_audit_ = false;
    std::mutex denied_mutex_;
    DenialRecorder on_denied_;
    std::mutex access_mutex_;
    AccessRecorder on_access_;
};

}  // namespace tavik::folder_lock::mount
