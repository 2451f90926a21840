#include "folder_lock/mount/fuse_mounter.h"

#include "base/log.h"
#include "folder_lock/mount/mount_points.h"

namespace tavik::folder_lock::mount {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::backend::mount"};

}  // namespace

FuseMounter::~FuseMounter() {
    std::map<std::string, Entry, std::less<>> left;
    {
        const std::lock_guard lock(table_mutex_);
        left.swap(table_);
    }
    for (auto& [id, entry] : left) {
        if (const auto unmounted = entry.mount->unmount(); !unmounted) {
            logger.warn("退出时卸载失败 {}: {}", entry.mount_point, unmounted.error().message());
        }
    }
}

MountCheck FuseMounter::check() const {
    return check_fuse();
}

Status FuseMounter::clear_stale(const fs::path& mount_point) {
    const std::lock_guard operations(operations_);
    {
        const std::lock_guard lock(table_mutex_);
        for (const auto& [id, entry] : table_) {
            if (entry.mount_point == mount_point && entry.mount->mounted()) return {};
        }
    }
    return clear_stale_mount(mount_point);
}

std::shared_ptr<FuseMount> FuseMounter::find(std::string_view folder_id) const {
    const std::lock_guard lock(table_mutex_);
    const auto found = table_.find(folder_id);
    if (found == table_.end() || !found->second.mount->mounted()) return nullptr;
    return found->second.mount;
}

Status FuseMounter::mount(const LockedFolder& folder, Secret key) {
    const std::lock_guard operations(operations_);
    if (find(folder.id)) return invalid_input("该文件夹已挂载");
    if (const auto usable = check_fuse(); !usable.available) {
        return fail(AppError{ErrorKind::BackendUnavailable, usable.message});
    }
    auto gate = TRY(gates_ ? gates_(folder) : Result<AccessGate>(AccessGate{}));
    const fs::path mount_point = folder.mount_point;
    TRY(clear_stale_mount(mount_point));
    TRY(prepare_mount_point(mount_point));
    auto volume = TRY(VolumeFs::open(std::move(key), folder.cipher_root));
    auto started = FuseMount::start(mount_point, std::move(volume), std::move(gate), "tavik-fs-" + folder.id);
    if (!started) {
        logger.error("folder_lock 挂载失败: {} · 挂载点={} · 卷标={}", started.error().text, mount_point,
                     folder.display_name);
        return fail(started.error());
    }
    logger.info("folder_lock 已挂载: {}", mount_point);
    const std::lock_guard lock(table_mutex_);
    table_[folder.id] = Entry{mount_point, std::shared_ptr<FuseMount>(std::move(*started))};
    return {};
}

Status FuseMounter::unmount(std::string_view folder_id) {
    const std::lock_guard operations(operations_);
    fs::path mount_point;
    std::shared_ptr<FuseMount> mount;
    {
        const std::lock_guard lock(table_mutex_);
        const auto found = table_.find(folder_id);
        if (found == table_.end()) return {};
        mount_point = found->second.mount_point;
        mount = found->second.mount;
    }
    // Outside every lock: the kernel may still be waiting on one of our handlers.
    if (const auto unmounted = mount->unmount(); !unmounted) {
        return folder_lock_error("卸载失败: {}（可能已被外部卸载，或仍有程序占用其中文件）：{}", mount_point,
                                 unmounted.error().text);
    }
    {
        const std::lock_guard lock(table_mutex_);
        table_.erase(table_.find(folder_id));
    }
    if (!path_exists_or_link(mount_point)) {
        if (const auto made = create_folders(mount_point); !made) {
            logger.warn("卸载后重建挂载点目录失败: {}", made.error().message());
        }
    }
    logger.info("folder_lock 已卸载");
    return {};
}

bool FuseMounter::is_mounted(std::string_view folder_id) const {
    return find(folder_id) != nullptr;
}

std::vector<std::string> FuseMounter::mounted() const {
    std::vector<std::string> ids;
    const std::lock_guard lock(table_mutex_);
    for (const auto& [id, entry] : table_) {
        if (entry.mount->mounted()) ids.push_back(id);
    }
    return ids;
}

Status FuseMounter::refresh_gate(const LockedFolder& folder) {
    auto mount = find(folder.id);
    if (!mount || !gates_) return {};
    mount->set_gate(TRY(gates_(folder)));
    return {};
}

}  // namespace tavik::folder_lock::mount
