#include "folder_lock/tray.h"

#include "base/log.h"
#include "base/text.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::tray"};
constexpr std::string_view folder_route = "/folder-lock";

std::string quoted_list(const std::vector<std::string>& names) {
    std::vector<std::string> quoted;
    for (const auto& name : names) quoted.push_back(fmt::format("\"{}\"", name));
    return fmt::format("[{}]", fmt::join(quoted, ", "));
}

}  // namespace

FolderTray::FolderTray(desktop::TrayMenu& tray, FolderLockService& service, desktop::NoticeStrip& notices,
                       const Events& events, TaskPool& pool)
    : tray_(tray), service_(service), notices_(notices), events_(events) {
    ledger_listening_ = service_.ledger().changed.connect([this] { refresh(); });
    // The runs take long, and the menu's handlers run where the windows are drawn.
    folder_listening_ = tray_.folder_chosen.connect(
        [this, &pool](const std::string& id) { pool.spawn([this, id](std::stop_token) { toggle(id); }); });
    lock_listening_ =
        tray_.lock_folders_chosen.connect([this, &pool] { pool.spawn([this](std::stop_token) { lock_all(); }); });
}

void FolderTray::refresh() const {
    const auto folders = service_.ledger().list();
    if (!folders) return logger.warn("刷新托盘文件夹菜单失败: {}", folders.error().message());
    std::vector<desktop::TrayFolder> shown;
    for (const auto& folder : *folders) {
        const bool unlocked = folder.state == LockedFolderState::Unlocked;
        if (folder.mode != LockMode::Mount || !(unlocked || folder.state == LockedFolderState::Locked)) continue;
        shown.push_back({folder.id, folder.display_name, unlocked});
    }
    tray_.set_folders(std::move(shown));
}

void FolderTray::lock_all() const {
    const auto locked = service_.lock_all_folders();
    if (locked.empty()) {
        notices_.push({.text = "当前没有已解锁的加密文件夹",
                       .lock_text = "当前没有已解锁的加密文件夹",
                       .route = std::string(folder_route),
                       .icon = desktop::NoticeIcon::Lock});
    } else {
        std::vector<std::string> names;
        for (const auto& folder : locked) names.push_back(folder.display_name);
        const auto text = fmt::format("已锁定 {} 个加密文件夹", locked.size());
        notices_.push({.text = text,
                       .sub = join(names, "、"),
                       .lock_text = text,
                       .route = std::string(folder_route),
                       .icon = desktop::NoticeIcon::Lock});
    }
    events_.emit(std::string(refresh_event));
    refresh();
}

void FolderTray::toggle(const std::string& id) const {
    const auto folder = service_.ledger().get(id);
    if (!folder) return logger.warn("托盘切换文件夹：读取记录失败 [{}]: {}", id, folder.error().message());
    if (folder->mode == LockMode::Archive) {
        return logger.warn("托盘切换文件夹：{} 不是虚拟盘模式，已忽略（长任务不能无进度执行）", folder->display_name);
    }

    const ProgressSink ignore_progress;
    const bool relocking = folder->state == LockedFolderState::Unlocked;
    const auto done = relocking ? service_.relock(id, ignore_progress) : service_.unlock(id, ignore_progress);
    if (done && relocking) {
        notices_.push({.text = fmt::format("「{}」已锁定", done->display_name),
                       .lock_text = "加密文件夹已锁定",
                       .route = std::string(folder_route),
                       .icon = desktop::NoticeIcon::Lock});
    } else if (done) {
        notices_.push({.text = fmt::format("「{}」已解锁，可以正常使用了", done->display_name),
                       .lock_text = "加密文件夹已解锁",
                       .route = std::string(folder_route),
                       .icon = desktop::NoticeIcon::Unlock});
    } else {
        notices_.push({.text = fmt::format("「{}」操作失败", folder->display_name),
                       .sub = done.error().message(),
                       .lock_text = "加密文件夹操作失败",
                       .route = std::string(folder_route),
                       .level = desktop::NoticeLevel::Warn,
                       .icon = desktop::NoticeIcon::Warn});
        logger.warn("托盘切换文件夹失败 [{}]: {}", folder->display_name, done.error().message());
    }
    refresh();
    events_.emit(std::string(refresh_event));
}

Connection close_folders_on_app_lock(desktop::AppLock& lock, FolderAutoLock& auto_lock, Lifecycle& lifecycle,
                                     const Events& events) {
    auto unlocked = lifecycle.unlocked.connect([&auto_lock] { auto_lock.stop_retrying(); });
    lock.close_folders = [&auto_lock, &events] {
        std::vector<desktop::ClosedFolder> closed;
        for (const auto& folder : auto_lock.lock_all()) closed.push_back({folder.id, folder.display_name});
        if (!closed.empty()) events.emit(std::string(refresh_event));
        return closed;
    };
    return unlocked;
}

void reconcile_folders_at_start(FolderLockService& service, const Events& events, bool may_mount) {
    report_reconcile(service.reconcile_at_start(may_mount), events);
}

void report_reconcile(const StartReconcile& done, const Events& events) {
    if (done.mounted.empty() && done.corrected.empty()) return;
    Logger{"tavik_lib"}.info("加密文件夹启动对账: 自动挂载 {}, 状态纠正 {}", quoted_list(done.mounted),
                             quoted_list(done.corrected));
    events.emit(std::string(refresh_event));
}

}  // namespace tavik::folder_lock
