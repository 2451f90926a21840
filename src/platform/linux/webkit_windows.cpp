#include "platform/linux/webkit_windows.h"

#include "platform/linux/x11.h"

namespace tavik::platform {

WebKitWindows::WebKitWindows(MainLoop& loop, UserFolders folders, PageFiles files)
    : loop_(loop), folders_(std::move(folders)), files_(std::move(files)) {
    connect_signal(gdk_screen_get_default(), "monitors-changed",
                   [this](GdkScreen*) { loop_.announce([this] { monitors_changed.emit(); }); });
}

void WebKitWindows::prepare(const std::string& label) {
    loop_.post([this, label] {
        if (find(label) || prepared_.contains(label)) return;
        // Held by us until a window takes it.
        prepared_[label].reset(WEBKIT_WEB_VIEW(g_object_ref_sink(pages().create_view(label))));
    });
}

Status WebKitWindows::open(const WindowOptions& options) {
    return loop_.call([&]() -> Status {
        if (find(options.label)) return custom_error("窗口 {} 已存在", options.label);
        const auto prepared = prepared_.extract(options.label);
        auto* view = prepared ? prepared.mapped().get() : pages().create_view(options.label);
        auto& window = windows_[options.label] =
            std::make_unique<PageWindow>(options, view, std::bind_front(&WebKitWindows::on_event, this, options));
        // An owned window stands above its owner; whoever opened it closes it with the owner.
        if (const auto* owner = options.owner ? find(*options.owner) : nullptr) {
            gtk_window_set_transient_for(window->window(), owner->window());
        }
        on_event(options, WindowEvent::Opened);
        return {};
    });
}

PageHost& WebKitWindows::pages() {
    if (!pages_) {
        pages_.emplace(loop_, folders_, files_, [this](PageCall call) {
            // Held back, like every announcement, until the program has set up and starts the signals.
            loop_.announce([this, call = std::move(call)] { page_called.emit(call); });
        });
    }
    return *pages_;
}

std::optional<WindowState> WebKitWindows::state(const std::string& label) {
    return loop_.call([&] {
        const auto* window = find(label);
        return window ? std::optional(window->state()) : std::nullopt;
    });
}

void WebKitWindows::perform(const std::string& label, WindowAction action) {
    with_window(label, [action](PageWindow& window) { window.perform(action); });
}

void WebKitWindows::move(const std::string& label, Point outer_corner) {
    with_window(label, [outer_corner](PageWindow& window) { window.move(outer_corner); });
}

void WebKitWindows::resize(const std::string& label, Size inner) {
    with_window(label, [inner](PageWindow& window) { window.resize(inner); });
}

void WebKitWindows::start_drag(const std::string& label, std::optional<Edge> edge) {
    with_window(label, [edge](PageWindow& window) { window.start_drag(edge); });
}

std::vector<Monitor> WebKitWindows::monitors() {
    return loop_.call([] {
        auto* display = gdk_display_get_default();
        std::vector<Monitor> monitors;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            monitors.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
        }
        return monitors;
    });
}

std::optional<Point> WebKitWindows::cursor_position() {
    if (!can_place_windows()) return std::nullopt;
    return loop_.call([]() -> std::optional<Point> {
        auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
        auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::nullopt;
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
        return Point{x * scale, y * scale};
    });
}

std::vector<Rect> WebKitWindows::foreign_windows(const std::string& title) {
    return loop_.call([&] {
        const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
        std::vector<Rect> areas;
        for (const auto& frame : frames_titled(title)) areas.push_back(to_physical(frame, scale));
        return areas;
    });
}

void WebKitWindows::send(const std::optional<std::string>& label, const std::string& event, const Json& payload) {
    auto json = fmt::format(R"({{"name":{},"payload":{}}})", dump_json(Json(event)), dump_json(payload));
    std::lock_guard lock(outgoing_mutex_);
    // Each event goes at once; those that come while the main loop is busy go with it in one call, so that a page
    // keeps up with a fast stream.
    if (outgoing_.empty()) loop_.post([this] { deliver_events(); });
    outgoing_.push_back({label, std::move(json)});
}

void WebKitWindows::deliver_events() {
    std::vector<Outgoing> events;
    {
        std::lock_guard lock(outgoing_mutex_);
        events.swap(outgoing_);
    }
    for (const auto& [name, window] : windows_) {
        std::string batch = "[";
        for (const auto& event : events) {
            if (event.label && event.label != name) continue;
            if (batch.size() > 1) batch += ',';
            batch += event.json;
        }
        if (batch.size() > 1) PageHost::send(window->view(), batch + "]");
    }
}

PageWindow* WebKitWindows::find(const std::string& label) const {
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

void WebKitWindows::with_window(const std::string& label, std::function<void(PageWindow&)> work) {
    loop_.post([this, label, work = std::move(work)] {
        if (auto* window = find(label)) work(*window);
    });
}

void WebKitWindows::on_event(const WindowOptions& options, WindowEvent event) {
    const auto label = options.label;
    if (event == WindowEvent::Destroyed || (event == WindowEvent::CloseRequested && !options.guard_close)) {
        auto closed = windows_.extract(label);
        if (!closed) return;
        // The window is still on the stack, so it is destroyed on the loop's next turn.
        loop_.post([window = std::shared_ptr(std::move(closed.mapped()))] {});
        event = WindowEvent::Destroyed;
    }
    loop_.announce([this, label, event] { window_event.emit(label, event); });
}

}  // namespace tavik::platform
