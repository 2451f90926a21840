/*
 * Implements the headless desktop: windows are entries in a map by label, and the other services
 * write what they are given into shared values. Opening, closing and changing a window edit the
 * map under its mutex, let go of it and only then emit the event. A listener runs on the same
 * thread and may call straight back into the windows, which would deadlock if the mutex were still
 * held.
 */
#include "desktop/headless.h"

#include <algorithm>

namespace tavik::test {
namespace {

using platform::WindowAction;
using platform::WindowEvent;

void act_on(platform::WindowState& state, WindowAction action) {
    // Leaves a flag alone unless the action is one of its pair: Minimize sets `minimized` but
    // doesn't touch `visible`.
    const auto follow = [action](bool& flag, WindowAction on, WindowAction off) {
        if (action == on || action == off) flag = action == on;
    };
    follow(state.visible, WindowAction::Show, WindowAction::Hide);
    follow(state.minimized, WindowAction::Minimize, WindowAction::Unminimize);
    follow(state.maximized, WindowAction::Maximize, WindowAction::Unmaximize);
}

bool holds_middle_of(const platform::Rect& area, const platform::Rect& window) {
    const int x = window.x + window.width / 2 - area.x;
    const int y = window.y + window.height / 2 - area.y;
    // The right and bottom edges are excluded, so a middle at x = 1920 falls on the monitor that
    // starts there, not on the one that ends there.
    return x >= 0 && x < area.width && y >= 0 && y < area.height;
}

}  // namespace

std::vector<Json> payloads_of(const std::vector<Event>& events, std::string_view name) {
    std::vector<Json> found;
    for (const auto& event : events) {
        if (event.name == name) found.push_back(event.payload);
    }
    return found;
}

HeadlessWindows::HeadlessWindows() {
    attached.set({{.name = "A", .bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true}});
}

Status HeadlessWindows::open(const platform::WindowOptions& options) {
    if (const auto failure = open_failure.get()) return custom_error("{}", *failure);
    // Needs at least one attached monitor. The window is centred on the first: 800 by 600 on 1920
    // by 1080 lands at (560, 240).
    const auto screen = monitors().front().bounds;
    const auto [width, height] = options.size;
    const platform::Rect outer{(screen.width - width) / 2, (screen.height - height) / 2, width, height};
    {
        std::lock_guard lock(mutex_);
        // Windows have no frame here, so the outer and inner sizes are equal; resize keeps them
        // so.
        const Window window{options, {.outer = outer, .inner = options.size, .visible = options.visible}};
        // A label already in use keeps its first window, and no Opened event is sent.
        if (!windows_.emplace(options.label, window).second) return custom_error("窗口 {} 已存在", options.label);
    }
    window_event.emit(options.label, WindowEvent::Opened);
    return {};
}

std::optional<platform::WindowState> HeadlessWindows::state(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label)) return std::nullopt;
    auto state = windows_.at(label).state;
    // The monitor is worked out at each call and put only into the copy, so it follows changes to
    // `attached`. If monitors overlap, the last match wins.
    for (const auto& monitor : monitors()) {
        if (holds_middle_of(monitor.bounds, state.outer)) state.monitor = monitor;
    }
    return state;
}

void HeadlessWindows::perform(const std::string& label, WindowAction action) {
    // Close and Destroy return before anything is recorded, so times() doesn't count them.
    if (action == WindowAction::Close) return request_close(label);
    if (action == WindowAction::Destroy) return destroy(label);
    change(label, [action](Window& window) {
        window.actions.push_back(action);
        act_on(window.state, action);
    });
    // Focusing an open window gives two events, Changed and then Focused.
    if (action == WindowAction::Focus) window_event.emit(label, WindowEvent::Focused);
}

void HeadlessWindows::move(const std::string& label, platform::Point outer_corner) {
    change(label, [&](Window& window) {
        window.state.outer.x = outer_corner.x;
        window.state.outer.y = outer_corner.y;
    });
}

void HeadlessWindows::resize(const std::string& label, platform::Size inner) {
    change(label, [&](Window& window) {
        window.state.inner = inner;
        window.state.outer.width = inner.width;
        window.state.outer.height = inner.height;
    });
}

// The drag is over at once and moves nothing; a test that wants a new position calls move()
// itself.
void HeadlessWindows::start_drag(const std::string& label, std::optional<platform::Edge>) {
    window_event.emit(label, WindowEvent::DragStarted);
    window_event.emit(label, WindowEvent::DragEnded);
}

HeadlessWindows::Window HeadlessWindows::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return windows_.at(label);
}

std::vector<std::string> HeadlessWindows::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& entry : windows_) labels.push_back(entry.first);
    return labels;
}

size_t HeadlessWindows::times(const std::string& label, WindowAction action) const {
    const auto actions = window(label).actions;
    return std::ranges::count(actions, action);
}

void HeadlessWindows::request_close(const std::string& label) {
    std::unique_lock lock(mutex_);
    if (!windows_.contains(label)) return;
    // Read before the entry is erased. A guarded window stays in the map and only asks to be
    // closed; destroy() is what removes it.
    const bool guarded = windows_.at(label).options.guard_close;
    if (!guarded) windows_.erase(label);
    lock.unlock();
    window_event.emit(label, guarded ? WindowEvent::CloseRequested : WindowEvent::Destroyed);
}

void HeadlessWindows::destroy(const std::string& label) {
    std::unique_lock lock(mutex_);
    // Destroying a window that is already gone sends no second event.
    if (!windows_.erase(label)) return;
    lock.unlock();
    window_event.emit(label, WindowEvent::Destroyed);
}

void HeadlessWindows::change(const std::string& label, const std::function<void(Window&)>& edit) {
    std::unique_lock lock(mutex_);
    if (!windows_.contains(label)) return;
    // Runs with the mutex held, so `edit` must not call back into the windows.
    edit(windows_.at(label));
    lock.unlock();
    window_event.emit(label, WindowEvent::Changed);
}

platform::TrayItem HeadlessTray::item(std::string_view id) const {
    // Walks a copy of the content that lasts for the loop, so the item is returned by value.
    for (const auto& item : content.get().menu) {
        if (item.id == id) return item;
    }
    throw std::out_of_range(fmt::format("the tray has no item {}", id));
}

Status HeadlessClipboard::write_secret(const Secret& secret) {
    text.set(secret.expose());
    return {};
}

Status HeadlessClipboard::clear_if_holding(const Secret& secret) {
    // Text that has replaced the secret in the meantime stays on the clipboard.
    if (text.get() == secret.expose()) text.set("");
    return {};
}

Status HeadlessNotifications::show(const std::string& title, const std::string& body) {
    shown.append(title + ": " + body);
    return {};
}

Status HeadlessOpener::open_url(const std::string& url) {
    opened.append(url);
    return {};
}

Result<bool> HeadlessVerifier::verify(platform::VerificationPurpose, std::stop_token) {
    // Three outcomes: true, false, or an error while no answer is set.
    if (const auto answer = accepts.get()) return *answer;
    return custom_error("系统身份验证不可用");
}

Status HeadlessLoginItem::write(const std::string& program, const std::string& argument) {
    state.set({program + " " + argument, true});
    return {};
}

Status HeadlessLoginItem::approve() {
    // Keeps the command and only turns on the flag beside it.
    state.set({state.get().command, true});
    return {};
}

Status HeadlessLoginItem::remove() {
    state.set({});
    return {};
}

}  // namespace tavik::test
