#pragma once

#include <atomic>

#include "commands/command_table.h"
#include "commands/events.h"
#include "desktop/main_window.h"
#include "platform/notifications.h"

namespace tavik::desktop {

enum class HealthLevel { Healthy, Reloaded, ReloadedTwice, GaveUp };
TAVIK_ENUM(HealthLevel, "Healthy", "Reloaded", "ReloadedTwice", "GaveUp")

/// When the watch pings the page. Only the test driver hands in other times, so that its tests need not wait a minute.
struct HealthTiming {
    Duration first_ping = 20s;
    Duration period = 10s;
};

/// Notices when the main window's page dies or hangs while the rest of the program runs on, and revives it.
class WebviewHealth {
public:
    WebviewHealth(MainWindow& main_window, platform::Notifications& notifications, const Events& events,
                  const Clock& clock, Scheduler& scheduler, HealthTiming timing)
        : main_window_(main_window),
          notifications_(notifications),
          events_(events),
          clock_(clock),
          scheduler_(scheduler),
          timing_(timing) {}

    void start();
    void heartbeat();
    void reload_main_webview();

    /// Has the page ask what closing should do. If it doesn't, the window goes to the tray.
    void show_close_dialog();
    void close_dialog_ack() { close_acks_ = close_requests_.load(); }

private:
    void tick();
    void revive();
    void notify(const std::string& title, const std::string& body);

    MainWindow& main_window_;
    platform::Notifications& notifications_;
    const Events& events_;
    const Clock& clock_;
    Scheduler& scheduler_;
    const HealthTiming timing_;

    /// Counted in pings and not in time, so that waking from suspend doesn't look like a hang.
    std::atomic<unsigned> unanswered_ = 0;
    std::atomic<HealthLevel> level_ = HealthLevel::Healthy;
    std::atomic<uint64_t> close_requests_ = 0;
    std::atomic<uint64_t> close_acks_ = 0;
};

void register_health_commands(CommandTable& table, WebviewHealth& health);

}  // namespace tavik::desktop
