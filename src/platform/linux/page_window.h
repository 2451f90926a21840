#pragma once

#include <webkit2/webkit2.h>

#include "platform/linux/main_loop.h"
#include "platform/windows.h"

namespace tavik::platform {

Monitor describe_monitor(GdkMonitor* monitor);
Rect to_physical(const GdkRectangle& area, int scale);
/// What the toolkit does by itself; closing and reloading are the owner's, and do nothing here.
void perform_on_window(GtkWindow* window, WindowAction action);

/// One top-level window around one page. For the main loop alone.
class PageWindow {
public:
    using Listener = std::function<void(WindowEvent)>;

    /// The owner answers `CloseRequested` by destroying this object, or by doing nothing.
    PageWindow(const WindowOptions& options, WebKitWebView* view, Listener listener);
    PageWindow(const PageWindow&) = delete;
    ~PageWindow();

    WindowState state() const;
    void perform(WindowAction action);
    void move(Point outer_corner);
    void resize(Size inner);
    void start_drag(std::optional<Edge> edge);

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    /// Other views laid over our page, hidden until placed. The window holds them only while they are in it: it
    /// lets go of them before it is destroyed, so that their pages live on.
    void add_child_view(GtkWidget* child);
    void remove_child_view(GtkWidget* child);
    /// In logical pixels of the client area; none hides the view.
    void place_child_view(GtkWidget* child, std::optional<GdkRectangle> area);

private:
    void apply(const WindowOptions& options);
    /// What a frame would do: the outermost pixels resize the window.
    void offer_resize_border();
    void report_change_when_still();
    void hide();
    bool button_is_held() const;
    int scale() const;

    /// A window destroyed other than by this object, by another program at the display server among them: the child
    /// views are let go of first, and the window is not destroyed again.
    void on_destroyed();
    void let_go_of_child_views();

    GtkWindow* const window_;
    GtkOverlay* const overlay_;
    WebKitWebView* const view_;
    const Listener listener_;
    std::optional<Edge> hovered_edge_;
    guint change_timer_ = 0;
    guint drag_timer_ = 0;
    /// Set once the window is on its way out, by us or from outside.
    bool destroyed_ = false;
};

}  // namespace tavik::platform
