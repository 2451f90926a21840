#pragma once

#include <mutex>
#include <string_view>

#include "base/scheduler.h"
#include "base/signals.h"
#include "desktop/window_layouts.h"

namespace tavik::desktop {

/// Keeps one window where the user put it, for each combination of monitors. It tells the user's moves from those
/// that the system makes while monitors come and go, and undoes the latter.
class WindowMemory {
public:
    WindowMemory(platform::Windows& windows, std::string label, platform::Size logical_minimum, fs::path folder,
                 const Clock& clock, Scheduler& scheduler);

    /// Reads the file, places the window and follows it from then on.
    void init_window_memory(bool stays_hidden);
    void save_window_placement(std::string_view reason);
    /// Before the window is brought back into view.
    void recall_placement_fix(std::string_view reason);
    /// Writes a change that is still waiting.
    void flush();

private:
    void on_window_event(platform::WindowEvent event);
    void on_window_changed();
    void on_display_topology_change();
    void schedule_placement_correction(Duration delay, std::string_view reason);
    void run_placement_correction(std::string_view reason);
    /// False when the window was left alone.
    bool restore_window_placement(const platform::WindowState& window, std::string_view reason);
    platform::Rect apply(const Placement& placement, const platform::Monitor& monitor);

    // These expect the lock to be held.
    bool within(std::optional<Duration> moment, Duration span) const;
    bool user_recently_moved() const;
    bool minimized_by_display_change() const;
    void schedule_memory_write();

    platform::Windows& windows_;
    const std::string label_;
    const platform::Size logical_minimum_;
    const fs::path folder_;
    const Clock& clock_;
    Scheduler& scheduler_;

    std::mutex writing_;
    std::mutex mutex_;
    bool started_ = false;
    Memory memory_;
    std::optional<Scheduler::JobId> pending_write_;
    std::string topology_;
    std::optional<Duration> minimized_at_;
    std::optional<Duration> display_changed_at_;
    std::optional<Duration> user_move_ended_at_;
    size_t pending_corrections_ = 0;
    bool minimized_ = false;
    bool user_moving_ = false;
    Connection window_listening_;
    Connection monitors_listening_;
};

}  // namespace tavik::desktop
