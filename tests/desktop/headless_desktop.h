#pragma once

#include "desktop/headless.h"
#include "desktop/notice_strip.h"
#include "desktop/reveal_window.h"
#include "desktop/secret_clipboard.h"
#include "desktop/tray_menu.h"
#include "support/manual_clock.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {

/// What other features use of the desktop, on the headless platform and a clock that stands still.
/// The main window is in view, and the tray is shown.
struct HeadlessDesktop {
    HeadlessDesktop() {
        sent_listening = events.emitted.connect([this](const Event& event) { sent.append(event); });
        must(main_window.create());
        main_window.present(false);
        tray.show();
    }
    ~HeadlessDesktop() { pool.stop(); }

    /// Moves the clock and runs what became due.
    void pass(Duration time) {
        clock.advance(time);
        scheduler.settle();
    }

    std::vector<Json> payloads(std::string_view name) const { return payloads_of(sent.get(), name); }

    TempHome home;
    ManualClock clock;
    TaskPool pool{"test-desktop"};
    Scheduler scheduler{clock, pool};
    Events events;
    Shared<std::vector<Event>> sent;
    HeadlessPlatform platform;

    desktop::InterfaceSettings settings{home.folders().app_data()};
    desktop::LockFlag lock_flag;
    desktop::RevealWindow reveal{clock};
    desktop::SecretClipboard clipboard{platform.clipboard, scheduler};
    desktop::MainWindow main_window{platform.windows, platform.tray, home.folders().app_data(), clock, scheduler};
    desktop::TrayMenu tray{platform.tray, main_window, events};
    desktop::NoticeStrip notices{
        platform.windows, platform.notifications, main_window, settings, lock_flag, events, clock, scheduler};
    Connection sent_listening;
};

}  // namespace tavik::test
