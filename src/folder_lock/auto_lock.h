#pragma once

#include <optional>

#include "base/scheduler.h"
#include "commands/events.h"
#include "desktop/notice_strip.h"
#include "folder_lock/folder_service.h"

namespace tavik::folder_lock {

/// Locks every mounted folder when the app locks or a drive comes in. One still in use stays unlocked, since its
/// plaintext is still served: the user is told, and that mount is tried again every ten seconds until it comes loose,
/// a new round takes over, the app is unlocked or the program ends. A mount that the user made since is theirs.
class FolderAutoLock {
public:
    FolderAutoLock(FolderLockService& service, desktop::NoticeStrip& notices, const Events& events,
                   Scheduler& scheduler, Duration retry_period = std::chrono::seconds(10))
        : service_(service), notices_(notices), events_(events), scheduler_(scheduler), retry_period_(retry_period) {}
    ~FolderAutoLock();
    FolderAutoLock(const FolderAutoLock&) = delete;
    FolderAutoLock& operator=(const FolderAutoLock&) = delete;

    /// The folders unmounted now. Never fails.
    std::vector<LockedFolder> lock_all();
    /// The user is back: what is still mounted stays so.
    void stop_retrying();
    /// Every mounted folder is unmounted, a folder in use detached lazily, each keeping every write it answered.
    /// Nothing will retry then, so the log keeps which folders stayed mounted. False when that, or what still reaches
    /// a cipher folder on a thread of its own (a folder that the start is settling), took longer than `within`: it
    /// goes on, on a thread that uses the folder service.
    bool lock_at_exit(Duration within);

private:
    /// Ends the retries of the round before, and retries these from now on.
    void retry_from_now(std::vector<FolderMount> mounts);
    void retry(uint64_t run);

    FolderLockService& service_;
    desktop::NoticeStrip& notices_;
    const Events& events_;
    Scheduler& scheduler_;
    const Duration retry_period_;
    std::mutex mutex_;
    /// A new round, or calling the retries off, ends the retries of the round before.
    uint64_t run_ = 0;
    std::vector<FolderMount> retrying_;
    std::optional<Scheduler::JobId> job_;
};

}  // namespace tavik::folder_lock
