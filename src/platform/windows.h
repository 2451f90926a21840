#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/signals.h"

namespace tavik::platform {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

/// In physical pixels of the whole desktop, like every position and size here that is not called logical.
struct Monitor {
    std::optional<std::string> name;
    Rect bounds;
    Rect work_area;
    double scale = 1;
    bool primary = false;
};

/// A window shows our own page, which tells from the label what to be. It opens centred.
struct WindowOptions {
    std::string label;
    std::string title;
    Size size;      ///< Logical.
    Size min_size;  ///< Logical.
    bool decorated = true;
    bool resizable = true;
    bool always_on_top = false;
    bool in_taskbar = true;
    bool transparent = false;
    bool focused = true;
    bool visible = true;
    /// A wish to close it is only reported, as `CloseRequested`.
    bool guard_close = false;
    /// A small window that stands above the window of this label, and goes with it.
    std::optional<std::string> owner;
};

struct WindowState {
    /// Frame included. Where the desktop keeps positions to itself, the window is reported at its monitor's corner.
    Rect outer;
    Size inner;
    double scale = 1;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    std::optional<Monitor> monitor;

    bool in_view() const { return visible && !minimized; }
};

enum class WindowAction {
    Show,
    Hide,
    Focus,
    Minimize,
    Unminimize,
    Maximize,
    Unmaximize,
    KeepOnTop,
    StopKeepingOnTop,
    /// As if the user had asked for it.
    Close,
    /// Starts the page afresh, also when it hangs.
    Reload,
    /// Gone at once, with no close request.
    Destroy,
    Fullscreen,
    LeaveFullscreen,
};

enum class WindowEvent {
    Opened,
    /// Moved, resized, rescaled, minimised or restored.
    Changed,
    DragStarted,
    DragEnded,
    CloseRequested,
    Destroyed,
    /// It gained the keyboard focus.
    Focused,
    /// It lost the keyboard focus.
    FocusLost,
};

enum class Edge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

/// A command that one of our own pages sent. `reply` is to be called once, on any thread.
struct PageCall {
    std::string window;
    std::string command;
    Json args;
    std::function<void(tl::expected<Json, Json>)> reply;
};

/// The program's windows, by label. Any thread may call; a request for a window that is not there does nothing.
/// The signals of every platform interface come one at a time, on a thread that may wait.
class Windows {
public:
    virtual ~Windows() = default;

    /// Begins to load the page of the window that will open with this label, so that it loads while the program
    /// sets up. Never waits.
    virtual void prepare(const std::string&) {}
    /// Fails when the label is taken.
    virtual Status open(const WindowOptions& options) = 0;
    virtual std::optional<WindowState> state(const std::string& label) = 0;
    virtual void perform(const std::string& label, WindowAction action) = 0;
    virtual void move(const std::string& label, Point outer_corner) = 0;
    virtual void resize(const std::string& label, Size inner) = 0;
    /// Lets the held pointer button move the window, or pull that edge.
    virtual void start_drag(const std::string& label, std::optional<Edge> edge) = 0;

    virtual std::vector<Monitor> monitors() = 0;
    /// The pointer's position on the desktop; none where the desktop keeps it to itself.
    virtual std::optional<Point> cursor_position() { return std::nullopt; }
    /// Where other programs show a window of that title.
    virtual std::vector<Rect> foreign_windows(const std::string& title) = 0;

    /// To the page of that window, or of every window.
    virtual void send(const std::optional<std::string>& label, const std::string& event, const Json& payload) = 0;

    bool exists(const std::string& label) { return state(label).has_value(); }
    void close(const std::string& label) { perform(label, WindowAction::Close); }
    void bring_forward(const std::string& label) {
        for (auto action : {WindowAction::Unminimize, WindowAction::Show, WindowAction::Focus}) perform(label, action);
    }

    Signal<const std::string&, WindowEvent> window_event;
    Signal<> monitors_changed;
    Signal<const PageCall&> page_called;
};

}  // namespace tavik::platform
