#include "folder_lock/mount/fuse_mounter.h"

#include "base/log.h"
#include "folder_lock/mount/mount_points.h"
#include "folder_lock/settings.h"

namespace tavik::folder_lock::mount {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::backend::mount"};

/// The kernel keeps nothing while every process is judged: what it kept would answer without the gate. Caching is
/// turned off before the stricter policy applies, and what was kept dropped after, so that nothing it kept outlives
/// the change.
void apply_policy(FuseMount& mount, VolumeGuard& guard, PolicyMode mode, std::vector<ProcessRule> rules) {
    const bool judged = mode != PolicyMode::Off;
    if (judged) mount.set_caching(false);
    guard.set_policy(mode, std::move(rules));
    mount.set_caching(!judged);
}

}  // namespace

FuseMounter::~FuseMounter() {
    std::map<std::string, Entry, std::less<>> left;
    {
        const std::lock_guard lock(table_mutex_);
        left.swap(table_);
    }
    // Each mount's own end detaches it, lazily while something there is still open, and closes its volume.
    left.clear();
}

MountCheck FuseMounter::check() const {
    return check_fuse();
}

std::shared_mutex& FuseMounter::operations_of(std::string_view folder_id) {
    const std::lock_guard lock(operations_mutex_);
    auto found = operations_.find(folder_id);
    if (found == operations_.end()) {
        found = operations_.emplace(std::string(folder_id), std::make_unique<std::shared_mutex>()).first;
    }
    return *found->second;
}

Status FuseMounter::clear_stale(const LockedFolder& folder) {
    // Holds no operations' lock: it reads the folder's cipher folder, which may not answer, and it comes before
    // anything else may mount the folder.
    const fs::path mount_point = folder.mount_point;
    {
        const std::lock_guard lock(table_mutex_);
        for (const auto& [id, entry] : table_) {
            if (entry.mount_point == mount_point && entry.mount->mounted()) return {};
        }
    }
    return clear_stale_mount(mount_point, folder.cipher_root);
}

std::optional<FuseMounter::Entry> FuseMounter::find(std::string_view folder_id) const {
    const std::lock_guard lock(table_mutex_);
    const auto found = table_.find(folder_id);
    if (found == table_.end() || !found->second.mount->mounted()) return std::nullopt;
    return found->second;
}

Result<PolicyRules> FuseMounter::rules_of(const LockedFolder& folder) const {
    auto rules = load_folder_rules(db_, folder.id);
    if (!rules) {
        return folder_lock_error(
            "读取进程访问规则失败，无法确认保护状态，已中止解锁：{}\n这是安全闸门 —— 规则读不出来时继续挂载，白名单会形同"
            "虚设。请重试；若持续失败请在「设置 → 数据」中检查数据库。",
            rules.error().message());
    }
    return allowlist_fallback(folder.policy_mode, std::move(*rules));
}

void FuseMounter::set_audit_sinks(AuditSinks sinks) {
    const std::lock_guard lock(sinks_mutex_);
    sinks_ = std::move(sinks);
}

Status FuseMounter::set_policy(std::string_view folder_id, PolicyMode mode, std::vector<ProcessRule> rules) {
    if (const auto entry = find(folder_id)) apply_policy(*entry->mount, *entry->guard, mode, std::move(rules));
    return {};
}

Status FuseMounter::refresh_policy(const LockedFolder& folder) {
    const auto entry = find(folder.id);
    if (!entry) return {};
    auto rules = TRY(rules_of(folder));
    apply_policy(*entry->mount, *entry->guard, rules.mode, std::move(rules.rules));
    return {};
}

void FuseMounter::refresh_policy(const std::string& folder_id,
                                 const std::function<std::optional<PolicyRules>()>& build) {
    const std::lock_guard operations(operations_of(folder_id));
    const auto entry = find(folder_id);
    if (!entry) return;
    if (auto policy = build()) apply_policy(*entry->mount, *entry->guard, policy->mode, std::move(policy->rules));
}

void FuseMounter::set_access_audit(bool on) {
    const std::lock_guard lock(table_mutex_);
    for (const auto& [id, entry] : table_) entry.guard->set_access_audit(on);
}

Status FuseMounter::mount(const LockedFolder& folder, Secret key) {
    const std::lock_guard operations(operations_of(folder.id));
    if (find(folder.id)) return invalid_input("该文件夹已挂载");
    if (const auto usable = check_fuse(); !usable.available) {
        return fail(AppError{ErrorKind::BackendUnavailable, usable.message});
    }
    auto rules = TRY(rules_of(folder));
    const auto settings = read_folder_lock_settings(store::Settings(db_));
    auto guard = std::make_shared<VolumeGuard>(identity_, settings.access_audit);
    const bool cacheable = rules.mode == PolicyMode::Off;
    guard->set_policy(rules.mode, std::move(rules.rules));
    {
        const std::lock_guard lock(sinks_mutex_);
        if (sinks_.denied) {
            guard->set_on_denied([sink = sinks_.denied, id = folder.id](const DenialEvent& event) { sink(id, event); });
        }
        if (sinks_.accessed) {
            guard->set_on_access(
                [sink = sinks_.accessed, id = folder.id](const AccessEvent& event) { sink(id, event); });
        }
    }
    const fs::path mount_point = folder.mount_point;
    TRY(clear_stale_mount(mount_point, folder.cipher_root));
    TRY(prepare_mount_point(mount_point));
    auto volume = TRY(VolumeFs::open(std::move(key), folder.cipher_root));
    auto started =
        FuseMount::start(mount_point, std::move(volume), VolumeGuard::gate_of(guard), "tavik-fs-" + folder.id);
    if (!started) {
        logger.error("folder_lock 挂载失败: {} · 挂载点={} · 卷标={}", started.error().text, mount_point,
                     folder.display_name);
        return fail(started.error());
    }
    (*started)->set_caching(cacheable);
    logger.info("folder_lock 已挂载: {}", mount_point);
    touch_fs_activity();
    {
        const std::lock_guard lock(table_mutex_);
        table_[folder.id] =
            Entry{mount_point, std::shared_ptr<FuseMount>(std::move(*started)), std::move(guard), ++last_number_};
    }
    // Laid through the view like any file, so they are sealed, and pass the policy like any open. What an earlier
    // mount laid is forgotten only now, since its reads may have waited in the audit's queue past its unmount.
    const std::lock_guard lock(sinks_mutex_);
    if (sinks_.bait == nullptr) return {};
    if (!settings.canary) {
        sinks_.bait->clear(folder.id);
        return {};
    }
    auto paths = lay_bait_files(mount_point);
    logger.info("已在卷 {} 内布置 {} 个诱饵", folder.id, paths.size());
    sinks_.bait->set(folder.id, std::move(paths));
    return {};
}

Status FuseMounter::unmount(std::string_view folder_id) {
    const std::lock_guard operations(operations_of(folder_id));
    std::optional<Entry> entry;
    {
        const std::lock_guard lock(table_mutex_);
        const auto found = table_.find(folder_id);
        if (found == table_.end()) return {};
        entry = found->second;
    }
    return unmount_entry(folder_id, *entry, WhenBusy::WaitAMoment);
}

Result<bool> FuseMounter::unmount_exactly(const FolderMount& mount, WhenBusy when_busy) {
    const std::shared_lock operations(operations_of(mount.folder_id));
    const auto entry = find(mount.folder_id);
    if (!entry || entry->number != mount.number) return false;
    TRY(unmount_entry(mount.folder_id, *entry, when_busy));
    return true;
}

Status FuseMounter::unmount_entry(std::string_view folder_id, const Entry& entry, WhenBusy when_busy) {
    const auto& mount_point = entry.mount_point;
    const auto& mount = entry.mount;
    // Outside the table's lock: the kernel may still be waiting on one of our handlers.
    const auto unmounted = mount->unmount(when_busy);
    // Detached though its volume didn't close whole, it is no longer served either.
    if (unmounted || !mount->mounted()) {
        const std::lock_guard lock(table_mutex_);
        if (const auto found = table_.find(folder_id); found != table_.end() && found->second.mount == mount) {
            table_.erase(found);
        }
    }
    if (!unmounted) return folder_lock_error("卸载失败: {}", unmounted.error().text);
    // The bait stays known until the next mount: reads of it made before the unmount may still wait in the audit's
    // queue.
    if (!path_exists_or_link(mount_point)) {
        if (const auto made = create_folders(mount_point); !made) {
            logger.warn("卸载后重建挂载点目录失败: {}", made.error().message());
        }
    }
    logger.info("folder_lock 已卸载");
    return {};
}

bool FuseMounter::is_mounted(std::string_view folder_id) const {
    return find(folder_id).has_value();
}

std::vector<FolderMount> FuseMounter::mounts() const {
    std::vector<FolderMount> mounts;
    const std::lock_guard lock(table_mutex_);
    for (const auto& [id, entry] : table_) {
        if (entry.mount->mounted()) mounts.push_back({id, entry.number});
    }
    return mounts;
}

std::vector<std::string> FuseMounter::mounted() const {
    std::vector<std::string> ids;
    const std::lock_guard lock(table_mutex_);
    for (const auto& [id, entry] : table_) {
        if (entry.mount->mounted()) ids.push_back(id);
    }
    return ids;
}

}  // namespace tavik::folder_lock::mount
