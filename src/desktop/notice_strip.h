#pragma once

#include <mutex>

#include "commands/command_table.h"
#include "commands/events.h"
#include "desktop/interface_settings.h"
#include "desktop/lock_flag.h"
#include "desktop/main_window.h"
#include "desktop/notice_list.h"
#include "platform/notifications.h"

namespace tavik::desktop {

/// The program's own toasts: a small window in the corner of the screen, or system notifications if the user
/// prefers them.
class NoticeStrip {
public:
    NoticeStrip(platform::Windows& windows, platform::Notifications& notifications, MainWindow& main_window,
                const InterfaceSettings& settings, const LockFlag& lock_flag, const Events& events, const Clock& clock,
                Scheduler& scheduler);

    /// From any thread. Never waits for the desktop and never fails.
    void push(NoticeInput notice);

    std::vector<Notice> snapshot() const;
    void hover(bool hovered);
    /// Dismisses the notice and shows its page in the main window.
    void open(uint64_t id);

private:
    void refresh();
    void tick(unsigned number);
    void schedule_tick(unsigned number);
    void place(size_t notice_count);
    void fall_back_to_system();
    void system_notify(const NoticeInput& notice);

    platform::Windows& windows_;
    platform::Notifications& notifications_;
    MainWindow& main_window_;
    const InterfaceSettings& settings_;
    const LockFlag& lock_flag_;
    const Events& events_;
    const Clock& clock_;
    Scheduler& scheduler_;

    /// Held across all work on the window, and taken before `mutex_`.
    std::mutex window_work_;
    mutable std::mutex mutex_;
    NoticeList list_;
    bool ticking_ = false;
};

void register_notice_commands(CommandTable& table, NoticeStrip& strip);

}  // namespace tavik::desktop
