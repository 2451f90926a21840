/*
 * Remembers where one window stands for each combination of monitors and puts it back at start, on
 * recall and after display changes. init_window_memory has to run first: until it sets started_,
 * nothing is saved or corrected. Window events lead to a save, unless the system rather than the
 * user seems to have moved the window; display changes lead to delayed corrections instead. Saves
 * change memory_ at once and reach the disk later through flush. mutex_ guards the shared state
 * and is released before the window is queried or moved, since the event handlers take it too.
 */
#include "desktop/window_memory.h"

#include "base/log.h"
#include "desktop/window_geometry.h"

namespace tavik::desktop {
namespace {

using platform::WindowAction;
using platform::WindowEvent;

constexpr Logger logger{"varnex::window_memory::glue"};

constexpr Duration write_delay = 800ms;
constexpr Duration topology_check_delay = 300ms;
// Both count from the moment the change is noticed; the second pass deals with whatever shifted
// after the first.
constexpr std::array<Duration, 2> settling_delays{1700ms, 6000ms};
constexpr Duration unminimize_delay = 120ms;
constexpr Duration drag_afterglow = 1500ms;
/// After a display change, the system's own moves are expected for this long; moves to another monitor, far longer.
constexpr Duration system_moves_span = 1500ms;
constexpr Duration monitor_moves_span = 30s;
// A minimise may be seen before the display change that caused it, by up to this long.
constexpr Duration system_minimize_lead = 2s;

// Also a marker: run_placement_correction compares the reason with this text to tell display
// changes from other causes.
constexpr std::string_view displays_settled = "显示器变化沉降后";

// The inner size is in physical pixels and the minimum is logical. The 1 absorbs rounding: with a
// minimum of 800 at scale 1.5, 1199 pixels give 799.3 and pass, while 1197 give 798 and are too
// small.
bool is_below(const platform::WindowState& window, platform::Size logical) {
    return window.inner.width / window.scale + 1 < logical.width ||
           window.inner.height / window.scale + 1 < logical.height;
}

}  // namespace

WindowMemory::WindowMemory(platform::Windows& windows, std::string label, platform::Size logical_minimum,
                           fs::path folder, const Clock& clock, Scheduler& scheduler)
    : windows_(windows),
      label_(std::move(label)),
      logical_minimum_(logical_minimum),
      folder_(std::move(folder)),
      clock_(clock),
      scheduler_(scheduler) {}

// Without the window it returns early, leaving started_ false and no listener connected.
void WindowMemory::init_window_memory(bool stays_hidden) {
    const auto window = windows_.state(label_);
    if (!window) return;
    const auto monitors = windows_.monitors();
    const auto layout = compute_layout_key(monitors);
    auto memory = load_window_memory(folder_);
    const bool migrated = memory.layouts.empty() && migrate_old_placement(folder_, monitors, memory);
    const auto slot = memory.placement_for(layout);
    logger.info("[winpos] 启动：显示器 [{}]；组合 {} 的记录：{}；窗口初始 {}", describe_monitors(monitors), layout,
                slot ? describe_placement(*slot) : "无", describe_window_state(*window));

    if (const auto* monitor = slot ? find_recorded_monitor(slot->monitor, monitors) : nullptr) {
        auto placement = *slot;
        // Changes only the local copy; the slot in memory stays maximised for a later start or
        // correction.
        placement.maximized &= !stays_hidden;
        const auto [x, y, width, height] = apply(placement, *monitor);
        logger.info("[winpos] 启动：放回 {} ({},{}) {}x{}{}", describe_monitor(monitor_key_of(*monitor)), x, y, width,
                    height, placement.maximized ? " 最大化" : "");
    }

    // The window is placed before the listeners are connected, so the moves made above aren't
    // taken for changes to record. The signature is set first as well, because an empty one means
    // that there is nothing to compare with yet.
    std::lock_guard lock(mutex_);
    started_ = true;
    topology_ = topology_signature(monitors);
    minimized_ = window->minimized;
    memory_ = std::move(memory);
    if (migrated) schedule_memory_write();

    window_listening_ = windows_.window_event.connect([this](const std::string& label, WindowEvent event) {
        if (label == label_) on_window_event(event);
    });
    // Several notices in a row may each queue a check, but only the first to see a new signature
    // acts on it.
    monitors_listening_ = windows_.monitors_changed.connect(
        [this] { scheduler_.after(topology_check_delay, [this](std::stop_token) { on_display_topology_change(); }); });
}

// Called for every change of the window, so most of it is reasons not to record. The checks before
// the lock also guarantee the monitor that placement_of dereferences.
void WindowMemory::save_window_placement(std::string_view reason) {
    const auto window = windows_.state(label_);
    const auto monitors = windows_.monitors();
    if (!window || !window->in_view() || !window->monitor || monitors.empty()) return;
    if (!window->maximized && is_below(*window, logical_minimum_)) return;
    const auto layout = compute_layout_key(monitors);

    std::lock_guard lock(mutex_);
    if (!started_ || minimized_) return;
    // Corrections still pending or a fresh display change make a move suspect, unless the user is
    // dragging or has just stopped. With a change at 100 s, an undragged move at 103 s is dropped
    // because the 6 s correction is still due.
    const bool system_is_moving = pending_corrections_ > 0 || within(display_changed_at_, system_moves_span);
    if (system_is_moving && !user_recently_moved()) return;

    const auto earlier = memory_.placement_for(layout);
    const auto placement = placement_of(*window, earlier);
    if (placement == earlier) return;
    const bool changed_monitor = earlier && !is_same_monitor(earlier->monitor, placement.monitor);
    // Systems may shift windows to another screen well after a display change. Recording that
    // would overwrite the monitor the window should return to, so for 30 s only the user's own
    // moves may change it.
    if (changed_monitor && within(display_changed_at_, monitor_moves_span) && !user_recently_moved()) return;

    memory_.remember_placement(layout, placement);
    schedule_memory_write();
    if (!earlier || changed_monitor) {
        logger.info("[winpos] 记录位置（{}，组合 {}）：{}", reason, layout, describe_placement(placement));
    }
}

// Unlike a scheduled correction, this records nothing when the window already stands right.
void WindowMemory::recall_placement_fix(std::string_view reason) {
    const auto window = windows_.state(label_);
    if (!window) return;
    logger.info("[winpos] 唤回主窗口（{}）：{}", reason, describe_window_state(*window));
    // A minimised window is corrected once it is back.
    if (!window->minimized) restore_window_placement(*window, reason);
}

// writing_ is taken before mutex_ and held through the file write, so two flushes can't overlap
// and leave the older copy on disk; taking them in the other order elsewhere could deadlock. Only
// the copy is made under mutex_. With no write pending it does nothing, so a timer that fires
// after a direct call is harmless. A failed write is logged and not retried until another one is
// scheduled.
void WindowMemory::flush() {
    std::lock_guard writing(writing_);
    std::unique_lock lock(mutex_);
    if (!std::exchange(pending_write_, std::nullopt)) return;
    const auto memory = memory_;
    lock.unlock();
    if (const auto written = write_memory_file(folder_, memory); !written) {
        logger.warn("[winpos] 保存窗口位置失败：{}", written.error().text);
    }
}

// While a drag lasts, corrections hold back and saves are let through. Its end is stamped because
// changes may still arrive shortly afterwards.
void WindowMemory::on_window_event(WindowEvent event) {
    if (event == WindowEvent::Changed) return on_window_changed();
    if (event != WindowEvent::DragStarted && event != WindowEvent::DragEnded) return;
    std::lock_guard lock(mutex_);
    user_moving_ = event == WindowEvent::DragStarted;
    if (!user_moving_) user_move_ended_at_ = clock_.uptime();
}

void WindowMemory::on_window_changed() {
    // Must come before the save below: it stamps display_changed_at_, without which a move caused
    // by the display change would be recorded as the user's.
    on_display_topology_change();
    const auto window = windows_.state(label_);
    if (!window) return;

    std::unique_lock lock(mutex_);
    const bool was_minimized = std::exchange(minimized_, window->minimized);
    // Stamped only on the transition, so further events while minimised don't make the minimise
    // look more recent.
    if (window->minimized && !was_minimized) minimized_at_ = clock_.uptime();
    lock.unlock();

    if (was_minimized && !window->minimized) {
        logger.info("[winpos] 从最小化恢复：{}", describe_window_state(*window));
        // Not saved here, as the window may have come back in the wrong place. The pending
        // correction also holds off saves until it has run.
        schedule_placement_correction(unminimize_delay, "最小化恢复");
    } else {
        save_window_placement("窗口移动/缩放");
    }
}

// With no monitors listed, the old signature is kept, so screens that vanish for a moment and
// return unchanged don't count as a change.
void WindowMemory::on_display_topology_change() {
    const auto window = windows_.state(label_);
    const auto monitors = windows_.monitors();
    if (!window || monitors.empty()) return;
    {
        std::lock_guard lock(mutex_);
        const auto before = std::exchange(topology_, topology_signature(monitors));
        if (before.empty() || before == topology_) return;
        display_changed_at_ = clock_.uptime();
    }
    logger.info("[winpos] 显示器拓扑变化：[{}]；窗口此刻 {}", describe_monitors(monitors),
                describe_window_state(*window));
    for (const auto delay : settling_delays) schedule_placement_correction(delay, displays_settled);
}

// The reason is kept as a view until the task runs, so it must point to text that lives that long,
// such as a literal.
void WindowMemory::schedule_placement_correction(Duration delay, std::string_view reason) {
    std::lock_guard lock(mutex_);
    ++pending_corrections_;
    scheduler_.after(delay, [this, reason](std::stop_token) { run_placement_correction(reason); });
}

void WindowMemory::run_placement_correction(std::string_view reason) {
    std::unique_lock lock(mutex_);
    // Lowered first, or this correction would block its own save at the end. After one display
    // change the count goes from 2 to 1 at 1.7 s, which still blocks it, and to 0 at 6 s.
    --pending_corrections_;
    const bool minimized_by_system = reason == displays_settled && minimized_by_display_change();
    lock.unlock();

    auto window = windows_.state(label_);
    if (window && window->minimized && minimized_by_system) {
        logger.info("[winpos] 屏幕变化时窗口被最小化，恢复：{}", describe_window_state(*window));
        windows_.perform(label_, WindowAction::Unminimize);
        // Read again, since the state from before the unminimise would fail the check for being in
        // view.
        window = windows_.state(label_);
    }
    if (!window) return;
    if (!window->in_view()) {
        return logger.info("[winpos] {}：窗口未显示，{}（等唤回时再纠偏）", reason, describe_window_state(*window));
    }
    // A window that already stands right on a new combination of monitors earns its first slot.
    if (!restore_window_placement(*window, reason)) save_window_placement(reason);
}

// True only when the window was moved. False also covers a start not yet made and a drag in
// progress, where a correction would pull the window from under the user.
bool WindowMemory::restore_window_placement(const platform::WindowState& window, std::string_view reason) {
    const auto monitors = windows_.monitors();
    const auto layout = compute_layout_key(monitors);
    std::unique_lock lock(mutex_);
    if (!started_ || monitors.empty() || user_moving_) return false;
    const auto slot = memory_.placement_for(layout);
    lock.unlock();

    const auto destination = destination_of(window, slot, monitors);
    if (!destination) {
        logger.debug("[winpos] 纠偏跳过（{}）：已在该在的屏上", reason);
        return false;
    }
    // Brought back to normal first, since apply sets the normal rectangle; it maximises again if
    // the placement says so.
    if (window.maximized) windows_.perform(label_, WindowAction::Unmaximize);
    const auto placed = apply(destination->placement, destination->monitor);
    logger.info("[winpos] 纠偏（{}，组合 {}）：{} {} ({},{})；纠偏前 {}", reason, layout,
                slot ? "放回记录的屏" : "没有记录，放主屏", describe_monitor(monitor_key_of(destination->monitor)),
                placed.x, placed.y, describe_window_state(window));
    return true;
}

// Takes an outer rectangle, but resize expects the inner size, so the frame is subtracted: an
// outer width of 1000 with a frame of 816 - 800 = 16 asks for 984. Maximising comes last, so that
// the window has this rectangle to return to.
platform::Rect WindowMemory::apply(const Placement& placement, const platform::Monitor& monitor) {
    const auto outer = place_on_monitor(placement, monitor);
    // Moved first, so that the frame is measured at the new monitor's scale; and again, since resizing may shift it.
    windows_.move(label_, {outer.x, outer.y});
    const auto window = windows_.state(label_).value_or(platform::WindowState());
    const auto without = [](int length, int frame) { return std::max(length - std::max(frame, 0), 0); };
    windows_.resize(label_, {without(outer.width, window.outer.width - window.inner.width),
                             without(outer.height, window.outer.height - window.inner.height)});
    windows_.move(label_, {outer.x, outer.y});
    if (placement.maximized) windows_.perform(label_, WindowAction::Maximize);
    return outer;
}

// A moment that was never set is not within any span.
bool WindowMemory::within(std::optional<Duration> moment, Duration span) const {
    return moment && clock_.uptime() - *moment < span;
}

bool WindowMemory::user_recently_moved() const {
    return user_moving_ || within(user_move_ended_at_, drag_afterglow);
}

// With the display change noticed at 100 s, a minimise at 98.5 s counts as the system's and one at
// 97 s doesn't.
bool WindowMemory::minimized_by_display_change() const {
    return minimized_at_ && display_changed_at_ && *minimized_at_ >= *display_changed_at_ - system_minimize_lead;
}

// The caller holds mutex_, so the task can't reach pending_write_ before it is assigned. Each call
// restarts the delay: changes at 0, 500 and 900 ms give a single write at 1700 ms.
void WindowMemory::schedule_memory_write() {
    // A whole drag ends in one write.
    if (pending_write_) scheduler_.cancel(*pending_write_);
    pending_write_ = scheduler_.after(write_delay, [this](std::stop_token) { flush(); });
}

}  // namespace tavik::desktop
