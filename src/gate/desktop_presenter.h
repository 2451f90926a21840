#pragma once

#include "base/signals.h"
#include "desktop/notice_strip.h"
#include "desktop/tray_menu.h"
#include "gate/approval/approval_gate.h"
#include "gate/kill_switch.h"

namespace tavik::gate {

/// Shows approvals in windows of their own, actions in the notice strip, and the pending count in the tray.
class DesktopPresenter final : public Presenter {
public:
    DesktopPresenter(platform::Windows& windows, desktop::MainWindow& main_window, desktop::NoticeStrip& notices,
                     desktop::TrayMenu& tray)
        : windows_(windows), main_window_(main_window), notices_(notices), tray_(tray) {}

    bool main_window_in_foreground() override;
    void recall_main_window() override;
    Status open_approval_window(const std::string& request_id, bool batch) override;
    void close_approval_window(const std::string& request_id) override;
    void show_pending_count(size_t count) override;
    void notify_running(const Action& action) override;
    void notify_waiting(const Action& action) override;

private:
    platform::Windows& windows_;
    desktop::MainWindow& main_window_;
    desktop::NoticeStrip& notices_;
    desktop::TrayMenu& tray_;
};

desktop::NoticeInput running_notice(const Action& action);
desktop::NoticeInput waiting_notice(const Action& action);

/// Gives the tray's approval item and its AI switch their work.
[[nodiscard]] Connection connect_tray(desktop::TrayMenu& tray, ApprovalGate& approvals, KillSwitch& kill_switch);

}  // namespace tavik::gate
