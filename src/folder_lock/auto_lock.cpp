#include "folder_lock/auto_lock.h"

#include <algorithm>
#include <future>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "folder_lock/commands.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::service"};

std::vector<FolderMount> mounts_of(const std::vector<StillMounted>& folders) {
    std::vector<FolderMount> mounts;
    for (const auto& still : folders) mounts.push_back(still.mount);
    return mounts;
}

}  // namespace

FolderAutoLock::~FolderAutoLock() {
    retry_from_now({});
}

std::vector<LockedFolder> FolderAutoLock::lock_all() {
    auto outcome = service_.lock_mounted_folders();
    // Even a round that leaves nothing to retry ends the retries before it.
    retry_from_now(mounts_of(outcome.still_mounted));
    for (const auto& still : outcome.still_mounted) {
        logger.warn("自动锁定时卸载 {} 失败: {}", still.folder.id, still.error.message());
        notices_.push({.text = fmt::format("「{}」仍有程序在使用，暂时无法锁定", still.folder.display_name),
                       .sub = "关闭正在使用其中文件的程序后会自动重试",
                       .route = "/folder-lock",
                       .key = "folder-lock-unmount",
                       .level = desktop::NoticeLevel::Warn,
                       .icon = desktop::NoticeIcon::Warn});
    }
    return std::move(outcome.locked);
}

void FolderAutoLock::stop_retrying() {
    retry_from_now({});
}

void FolderAutoLock::retry_from_now(std::vector<FolderMount> mounts) {
    const std::lock_guard lock(mutex_);
    const auto run = ++run_;
    if (job_) scheduler_.cancel(*std::exchange(job_, std::nullopt));
    retrying_ = std::move(mounts);
    if (retrying_.empty()) return;
    job_ = scheduler_.every(retry_period_, retry_period_, [this, run](std::stop_token) { retry(run); });
}

void FolderAutoLock::retry(uint64_t run) {
    std::vector<FolderMount> mounts;
    {
        const std::lock_guard lock(mutex_);
        if (run_ != run) return;
        mounts = retrying_;
    }
    // Only the mounts that stayed: a folder that the user has mounted since is theirs.
    const auto outcome = service_.lock_mounted_folders(mounts);
    if (!outcome.locked.empty()) events_.emit(std::string(refresh_event));
    for (const auto& still : outcome.still_mounted) {
        logger.warn("锁定 [{}] 失败，稍后重试: {}", still.folder.display_name, still.error.message());
    }
    const std::lock_guard lock(mutex_);
    if (run_ != run) return;
    retrying_ = mounts_of(outcome.still_mounted);
    if (retrying_.empty() && job_) scheduler_.cancel(*std::exchange(job_, std::nullopt));
}

bool FolderAutoLock::lock_at_exit(Duration within) {
    stop_retrying();
    // On a thread of its own: a volume whose cipher folder lies on a share that stopped answering never saves, and the
    // exit waits for nobody. A folder still in use is detached lazily, its volume saving every write it answered.
    const auto deadline = std::chrono::steady_clock::now() + within;
    const auto gave_up = [within] {
        Logger{"tavik_lib"}.error("退出时 {} 秒内没能锁定全部文件夹（加密数据所在的位置没有响应）：不再等待",
                                  std::chrono::duration_cast<std::chrono::seconds>(within).count());
    };
    auto outcome = std::make_shared<std::promise<FolderLockService::MountedLock>>();
    auto sealed = outcome->get_future();
    std::thread sealing([this, outcome] {
        set_thread_name("tavik-seal");
        outcome->set_value(service_.lock_mounted_folders(std::nullopt, WhenBusy::Detach));
    });
    if (sealed.wait_for(within) != std::future_status::ready) {
        gave_up();
        // The process then ends at once, without destroying what it uses.
        sealing.detach();
        return false;
    }
    sealing.join();
    events_.emit(std::string(refresh_event));
    // Under the same bound: a folder that the start is still settling, or a look at a quarantine, may wait on a
    // cipher folder that doesn't answer, and uses what the process would destroy.
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{});
    if (!service_.cipher_work_ends_within(std::chrono::duration_cast<Duration>(left))) {
        gave_up();
        return false;
    }
    const auto locked = sealed.get();
    if (locked.still_mounted.empty()) return true;
    std::vector<std::string> ids;
    for (const auto& still : locked.still_mounted) ids.push_back(still.folder.id);
    Logger{"tavik_lib"}.warn("退出时以下文件夹卸载失败: {}", join(ids, ", "));
    return true;
}

}  // namespace tavik::folder_lock
