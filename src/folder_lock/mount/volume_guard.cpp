/*
 * Answers each request on a mounted folder with the verdict of `AccessPolicy`, and tells a
 * recorder of refusals and, with the audit on, of allowed file opens. `gate_of` wraps a guard as
 * the callback through which requests reach `decide`. The recorders can be replaced while requests
 * are served, each under its own mutex.
 */
#include "folder_lock/mount/volume_guard.h"

namespace tavik::folder_lock::mount {

namespace {

/// A stand-in for the process table (in tests) answers both questions, for programs of our own mounts, each a file
/// of its own; the real one is asked each as cheaply as it can, and never walks into a file system that this process
/// serves.
AccessPolicy::Programs programs(const AccessPolicy::IdentityReader& identity) {
    if (!identity) return {.file_named = [](std::string_view path) { return file_named(path, served_here); }};
    // The mount is 1 because `AccessPolicy::decide` takes 0 as not ours; with `mount_is_ours` true
    // it returns before needing `file_named`, unset here.
    return {.running_file = [](pid_t) { return std::optional<ProgramFile>(ProgramFile{.mount = 1}); },
            .image = [identity](pid_t thread) -> std::optional<std::string> {
                auto process = identity(thread);
                if (!process) return std::nullopt;
                return std::move(process->image_path);
            },
            .mount_is_ours = [](uint64_t) { return true; }};
}

}  // namespace

// `programs` gets the reader as it came, since an empty one selects the real process table; only
// the events' reader falls back to `process_image_path`.
VolumeGuard::VolumeGuard(const AccessPolicy::IdentityReader& identity, bool access_audit)
    : policy_(programs(identity)),
      identity_(identity ? identity : AccessPolicy::IdentityReader(process_image_path)),
      access_audit_(access_audit) {}

// `decide` calls the recorder under this mutex, so once this returns the old one is no longer
// running; a recorder that calls this itself would deadlock.
void VolumeGuard::set_on_denied(DenialRecorder recorder) {
    const std::lock_guard lock(denied_mutex_);
    on_denied_ = std::move(recorder);
}

void VolumeGuard::set_on_access(AccessRecorder recorder) {
    const std::lock_guard lock(access_mutex_);
    on_access_ = std::move(recorder);
}

bool VolumeGuard::decide(pid_t thread, const PathOf& path, AccessKind access, bool opens_file) {
    const auto decision = policy_.decide(thread);
    if (!decision.allowed()) {
        const auto process = identity_(thread);
        DenialEvent event{.exe = process ? process->image_path : std::string(),
                          .path = path(),
                          .reason = *decision.deny_reason,
                          .pid = process ? process->pid : thread};
        const std::lock_guard lock(denied_mutex_);
        if (on_denied_) on_denied_(event);
        return false;
    }
    if (opens_file && access_audit_.load()) {
        const auto process = identity_(thread);
        const AccessEvent event{.exe = process ? process->image_path : std::string(),
                                .path = path(),
                                .pid = process ? process->pid : thread,
                                .kind = access};
        const std::lock_guard lock(access_mutex_);
        if (on_access_) on_access_(event);
    }
    return true;
}

AccessGate VolumeGuard::gate_of(std::shared_ptr<VolumeGuard> guard) {
    // The gate shares ownership, so the guard outlives every copy of it.
    return [guard = std::move(guard)](pid_t thread, const PathOf& path, AccessKind access, bool opens_file) {
        return guard->decide(thread, path, access, opens_file);
    };
}

}  // namespace tavik::folder_lock::mount
