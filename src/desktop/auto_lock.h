#pragma once

#include "desktop/app_lock.h"
#include "desktop/main_window.h"
#include "desktop/notice_strip.h"
#include "platform/notifications.h"

namespace tavik::desktop {

/// The occasions on which the app locks without a page having asked for it, so that the pages must be told.
class AutoLock {
public:
    AutoLock(AppLock& lock, RevealWindow& reveal_window, const MainWindow& main_window, NoticeStrip& notices,
             platform::Notifications& notifications, const Events& events, const Clock& clock);

    void start_idle_check(Scheduler& scheduler);
    void bump_activity() { last_activity_ = clock_.uptime(); }

    /// Locks the app when its policy says so. The folders that this closes are named in a desktop notification,
    /// since the notice strip is behind the lock screen of the session.
    void on_session_lock();
    void on_tray_lock();

private:
    void check_idleness();
    Result<std::vector<ClosedFolder>> lock_and_announce();

    AppLock& lock_;
    RevealWindow& reveal_window_;
    const MainWindow& main_window_;
    NoticeStrip& notices_;
    platform::Notifications& notifications_;
    const Events& events_;
    const Clock& clock_;
    std::atomic<Duration> last_activity_;
};

}  // namespace tavik::desktop
