#include "folder_lock/auto_lock.h"

#include "base/log.h"
#include "base/text.h"
#include "folder_lock/commands.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::service"};

std::vector<std::string> ids_of(const std::vector<std::pair<LockedFolder, AppError>>& folders) {
    std::vector<std::string> ids;
    for (const auto& [folder, error] : folders) ids.push_back(folder.id);
    return ids;
}

}  // namespace

std::vector<LockedFolder> FolderAutoLock::lock_all() {
    auto outcome = service_.lock_mounted_folders();
    // Even a round that leaves nothing to retry ends the retries before it: a folder that it locked and the user
    // mounted again since is theirs.
    const auto run = end_retries();
    if (outcome.still_mounted.empty()) return std::move(outcome.locked);
    for (const auto& [folder, error] : outcome.still_mounted) {
        logger.warn("自动锁定时卸载 {} 失败: {}", folder.id, error.message());
        notices_.push({.text = fmt::format("「{}」仍有程序在使用，暂时无法锁定", folder.display_name),
                       .sub = "关闭正在使用其中文件的程序后会自动重试",
                       .route = "/folder-lock",
                       .key = "folder-lock-unmount",
                       .level = desktop::NoticeLevel::Warn,
                       .icon = desktop::NoticeIcon::Warn});
    }
    pool_.spawn([this, ids = ids_of(outcome.still_mounted), run](std::stop_token stop) { retry(ids, run, stop); });
    return std::move(outcome.locked);
}

void FolderAutoLock::stop_retrying() {
    end_retries();
}

uint64_t FolderAutoLock::end_retries() {
    uint64_t run = 0;
    {
        const std::lock_guard lock(mutex_);
        run = ++run_;
    }
    wake_.notify_all();
    return run;
}

void FolderAutoLock::retry(std::vector<std::string> ids, uint64_t run, std::stop_token stop) {
    while (!ids.empty()) {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, stop, retry_period_, [&] { return run_ != run; }) || stop.stop_requested()) {
                return;
            }
        }
        // Only those that stayed: a folder that the user has mounted since is theirs.
        const auto outcome = service_.lock_mounted_folders(ids);
        if (!outcome.locked.empty()) events_.emit(std::string(refresh_event));
        for (const auto& [folder, error] : outcome.still_mounted) {
            logger.warn("锁定 [{}] 失败，稍后重试: {}", folder.display_name, error.message());
        }
        ids = ids_of(outcome.still_mounted);
    }
}

void FolderAutoLock::lock_at_exit() {
    stop_retrying();
    const auto outcome = service_.lock_mounted_folders();
    events_.emit(std::string(refresh_event));
    if (outcome.still_mounted.empty()) return;
    Logger{"tavik_lib"}.warn("退出时以下文件夹卸载失败: {}", join(ids_of(outcome.still_mounted), ", "));
}

}  // namespace tavik::folder_lock
