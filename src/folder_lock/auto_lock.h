#pragma once

#include <condition_variable>

#include "base/tasks.h"
#include "commands/events.h"
#include "desktop/notice_strip.h"
#include "folder_lock/folder_service.h"

namespace tavik::folder_lock {

/// Locks every mounted folder when the app locks or a drive comes in. One still in use stays unlocked, since its
/// plaintext is still served: the user is told, and it is tried again every ten seconds until it comes loose, a new
/// round takes over, the app is unlocked or the program ends.
class FolderAutoLock {
public:
    FolderAutoLock(FolderLockService& service, desktop::NoticeStrip& notices, const Events& events, TaskPool& pool,
                   std::chrono::milliseconds retry_period = std::chrono::seconds(10))
        : service_(service), notices_(notices), events_(events), pool_(pool), retry_period_(retry_period) {}

    /// The folders unmounted now. Never fails.
    std::vector<LockedFolder> lock_all();
    /// The user is back: what is still mounted stays so.
    void stop_retrying();
    /// Nothing will retry then, so the log keeps which folders stayed mounted.
    void lock_at_exit();

private:
    void retry(std::vector<std::string> ids, uint64_t run, std::stop_token stop);
    /// Wakes the retries that wait and ends them; the number of the round that follows.
    uint64_t end_retries();

    FolderLockService& service_;
    desktop::NoticeStrip& notices_;
    const Events& events_;
    TaskPool& pool_;
    const std::chrono::milliseconds retry_period_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    /// A new round, or calling the retries off, ends the retries of the round before.
    uint64_t run_ = 0;
};

}  // namespace tavik::folder_lock
