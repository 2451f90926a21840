#include "folder_lock/mount/volume_guard.h"

namespace tavik::folder_lock::mount {

VolumeGuard::VolumeGuard(const AccessPolicy::IdentityReader& identity, bool access_audit)
    : policy_(identity ? identity : AccessPolicy::IdentityReader(process_image_path)),
      identity_(identity ? identity : AccessPolicy::IdentityReader(process_image_path)),
      access_audit_(access_audit) {}

void VolumeGuard::set_on_denied(DenialRecorder recorder) {
    const std::lock_guard lock(denied_mutex_);
    on_denied_ = std::move(recorder);
}

void VolumeGuard::set_on_access(AccessRecorder recorder) {
    const std::lock_guard lock(access_mutex_);
    on_access_ = std::move(recorder);
}

bool VolumeGuard::decide(pid_t thread, const std::string& path, AccessKind access, bool opens_file) {
    const auto decision = policy_.decide(thread);
    if (!decision.allowed()) {
        const std::lock_guard lock(denied_mutex_);
        if (on_denied_) {
            const auto process = identity_(thread);
            on_denied_({.exe = process ? process->image_path : std::string(),
                        .path = path,
                        .reason = *decision.deny_reason,
                        .pid = process ? process->pid : thread});
        }
        return false;
    }
    if (opens_file && access_audit_.load()) {
        const std::lock_guard lock(access_mutex_);
        if (on_access_) {
            const auto process = identity_(thread);
            on_access_({.exe = process ? process->image_path : std::string(),
                        .path = path,
                        .pid = process ? process->pid : thread,
                        .kind = access});
        }
    }
    return true;
}

AccessGate VolumeGuard::gate_of(std::shared_ptr<VolumeGuard> guard) {
    return [guard = std::move(guard)](pid_t thread, const std::string& path, AccessKind access, bool opens_file) {
        return guard->decide(thread, path, access, opens_file);
    };
}

}  // namespace tavik::folder_lock::mount
