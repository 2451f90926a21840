#pragma once

#include <string_view>

#include "desktop/window_memory.h"
#include "platform/tray.h"

namespace tavik::desktop {

inline const std::string main_label = "main";

class MainWindow {
public:
    MainWindow(platform::Windows& windows, const platform::Tray& tray, const fs::path& app_data, const Clock& clock,
               Scheduler& scheduler);

    /// Creates the window out of sight: at the start, and again once another program has destroyed it.
    Status create();
    /// Puts it where it last stood and, unless it is to stay hidden, shows it.
    void present(bool stays_hidden);

    /// Brings it to the front from wherever it is; `reason` goes to the log.
    void recall(std::string_view reason);
    void recall_without_focus(std::string_view reason);

    bool in_view() const;
    /// Whether the tray can bring the window back once it is hidden.
    bool tray_shown() const { return tray_.shown(); }
    /// Out of the way: hidden where the tray can bring it back, minimised where there is no tray, since a hidden
    /// window would then come back only with another launch.
    void put_away();
    void perform(platform::WindowAction action) { windows_.perform(main_label, action); }
    /// For the program's exit.
    void save_memory() { memory_.flush(); }

private:
    platform::Windows& windows_;
    const platform::Tray& tray_;
    WindowMemory memory_;
};

}  // namespace tavik::desktop
