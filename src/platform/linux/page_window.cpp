/*
 * Drives one GTK top-level window that holds a web view in an overlay, with further views laid on
 * top. The constructor applies the options before anything is shown, then turns toolkit signals
 * into calls on the listener. A request to close is merely reported; the window goes when its
 * owner deletes the object. GTK counts in logical pixels while state, move and resize speak
 * physical ones, so the scale factor is applied at that boundary. Two timers find out what the
 * toolkit doesn't say, when a change has settled and when a drag is over, and must be cleared
 * before the object goes.
 */
#include "platform/linux/page_window.h"

#include "platform/linux/page_host.h"
#include "platform/linux/x11.h"

namespace tavik::platform {
namespace {

/// The toolkit reports a new size and the state that caused it one after the other; both must be in.
constexpr guint stillness_ms = 100;
// The end of a drag is noticed at most about this long after the button is released.
constexpr guint drag_poll_ms = 100;
// In logical pixels, like the event coordinates and allocated sizes that it is compared with.
constexpr int resize_border = 5;
/// Where a child view stands over our page, kept on the view itself.
constexpr const char* area_key = "tavik-child-area";
// Indexed by the value of Edge, so the order here must follow that enumeration.
constexpr std::array edge_cursors{"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                  "e-resize",  "sw-resize", "s-resize",  "se-resize"};

// Null when the display has no seat, so callers must check before they ask it for a position.
GdkDevice* pointer() {
    auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// Sorts each coordinate into zone 0, 1 or 2 and looks the pair up, row first. In a view 800 wide,
// x = 3 gives 0, x = 400 gives 1 and x = 796 gives 2, since 796 passes both 5 and 795. The middle
// of the table is no edge, and a maximized window has none at all.
std::optional<Edge> edge_at(GtkWidget* view, double x, double y) {
    using enum Edge;
    static constexpr std::optional<Edge> edges[3][3] = {
        {NorthWest, North, NorthEast}, {West, std::nullopt, East}, {SouthWest, South, SouthEast}};
    const auto zone = [](double at, int length) { return (at >= resize_border) + (at >= length - resize_border); };
    if (gtk_window_is_maximized(GTK_WINDOW(gtk_widget_get_toplevel(view)))) return std::nullopt;
    return edges[zone(y, gtk_widget_get_allocated_height(view))][zone(x, gtk_widget_get_allocated_width(view))];
}

void show_cursor_for(GtkWidget* view, std::optional<Edge> edge) {
    const char* name = edge ? edge_cursors.at(static_cast<size_t>(*edge)) : "default";
    const Object<GdkCursor> cursor(gdk_cursor_new_from_name(gtk_widget_get_display(view), name));
    gdk_window_set_cursor(gtk_widget_get_window(view), cursor.get());
}

// Picks the monitor under the centre of the frame, in logical pixels. Where windows can't be
// placed, their coordinates say nothing about the screen, so the display is asked about the
// surface instead. Before there is a surface, the frame is all there is to go by.
GdkMonitor* monitor_of(GtkWindow* window, const GdkRectangle& frame) {
    auto* display = gdk_display_get_default();
    auto* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface && !can_place_windows()) return gdk_display_get_monitor_at_window(display, surface);
    return gdk_display_get_monitor_at_point(display, frame.x + frame.width / 2, frame.y + frame.height / 2);
}

// Needs a compositor and a visual with alpha; without either the window stays opaque. The page's
// background has to be cleared as well, or it would cover the transparent window.
void make_transparent(GtkWidget* window, WebKitWebView* view) {
    auto* screen = gtk_widget_get_screen(window);
    auto* visual = gdk_screen_get_rgba_visual(screen);
    if (!visual || !gdk_screen_is_composited(screen)) return;
    constexpr GdkRGBA clear{};
    gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, true);
    webkit_web_view_set_background_color(view, &clear);
}

}  // namespace

Rect to_physical(const GdkRectangle& area, int scale) {
    return {area.x * scale, area.y * scale, area.width * scale, area.height * scale};
}

Monitor describe_monitor(GdkMonitor* monitor) {
    GdkRectangle bounds;
    GdkRectangle work_area;
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work_area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* name = gdk_monitor_get_model(monitor);

    // Not every desktop names a primary monitor.
    auto* display = gdk_monitor_get_display(monitor);
    auto* primary = gdk_display_get_primary_monitor(display);
    // The first monitor stands in, so that one of them still counts as primary.
    if (!primary) primary = gdk_display_get_monitor(display, 0);
    return {name ? std::optional<std::string>(name) : std::nullopt, to_physical(bounds, scale),
            to_physical(work_area, scale), static_cast<double>(scale), monitor == primary};
}

PageWindow::PageWindow(const WindowOptions& options, WebKitWebView* view, Listener listener)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      overlay_(GTK_OVERLAY(gtk_overlay_new())),
      view_(view),
      listener_(std::move(listener)) {
    // A window's visual has to be chosen before it is realized, so the options go in before
    // anything is shown.
    apply(options);
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
    gtk_widget_show(GTK_WIDGET(overlay_));
    gtk_widget_show(GTK_WIDGET(view_));
    // The overlay asks this for each child laid over the page. False, for a child without a stored
    // area, leaves the placing to GTK's default.
    connect_signal(
        overlay_, "get-child-position", [](GtkOverlay*, GtkWidget* child, GdkRectangle* allocation) -> gboolean {
            const auto* area = static_cast<const GdkRectangle*>(g_object_get_data(G_OBJECT(child), area_key));
            if (!area) return false;
            *allocation = *area;
            return true;
        });
    gtk_widget_grab_focus(GTK_WIDGET(view_));

    for (const char* signal : {"configure-event", "window-state-event"}) {
        connect_signal(window_, signal, [this](GtkWidget*, GdkEvent*) -> gboolean {
            report_change_when_still();
            return GDK_EVENT_PROPAGATE;
        });
    }
    // Stopping the event keeps GTK from destroying the window by itself, so the owner can still
    // refuse to close.
    connect_signal(window_, "delete-event", [this](GtkWidget*, GdkEvent*) -> gboolean {
        perform(WindowAction::Close);
        return GDK_EVENT_STOP;
    });
    on_window_end(GTK_WIDGET(window_), [this] { on_destroyed(); });
    connect_signal(window_, "focus-in-event", [this](GtkWidget*, GdkEvent*) -> gboolean {
        listener_(WindowEvent::Focused);
        return GDK_EVENT_PROPAGATE;
    });
    connect_signal(window_, "focus-out-event", [this](GtkWidget*, GdkEvent*) -> gboolean {
        listener_(WindowEvent::FocusLost);
        return GDK_EVENT_PROPAGATE;
    });
    if (options.resizable && !options.decorated) offer_resize_border();
    if (options.visible) perform(options.focused ? WindowAction::Focus : WindowAction::Show);
}

// The timers hold a bare pointer to this object and must go first. Setting the flag before the
// window is destroyed makes on_destroyed return at once, so the listener doesn't hear of a
// destruction that the owner began. If the flag was already set, the window is gone and must not
// be touched.
PageWindow::~PageWindow() {
    g_clear_handle_id(&change_timer_, g_source_remove);
    g_clear_handle_id(&drag_timer_, g_source_remove);
    if (std::exchange(destroyed_, true)) return;
    let_go_of_child_views();
    gtk_widget_destroy(GTK_WIDGET(window_));
}

// The list is a copy, so removing children doesn't disturb the walk, and freeing it leaves the
// widgets alone. Our own page stays in and goes down with the window.
void PageWindow::let_go_of_child_views() {
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay_));
    for (GList* child = children; child; child = child->next) {
        if (child->data != view_) remove_child_view(GTK_WIDGET(child->data));
    }
    g_list_free(children);
}

void PageWindow::on_destroyed() {
    if (std::exchange(destroyed_, true)) return;
    // Whatever holds the child views' pages keeps them; the owner hears that the window is gone.
    let_go_of_child_views();
    g_clear_handle_id(&change_timer_, g_source_remove);
    g_clear_handle_id(&drag_timer_, g_source_remove);
    // Comes last because the owner may delete this object in answer; nothing here may use a member
    // afterwards.
    listener_(WindowEvent::Destroyed);
}

void PageWindow::add_child_view(GtkWidget* child) {
    gtk_widget_hide(child);
    gtk_overlay_add_overlay(overlay_, child);
}

// A view that isn't in this overlay is left alone, so a repeated removal does nothing. The stored
// area is dropped too, or the view would take its old place when added again. Removal also drops
// the overlay's reference, so the view lives on only if something else holds one.
void PageWindow::remove_child_view(GtkWidget* child) {
    if (gtk_widget_get_parent(child) != GTK_WIDGET(overlay_)) return;
    g_object_set_data(G_OBJECT(child), area_key, nullptr);
    gtk_container_remove(GTK_CONTAINER(overlay_), child);
}

void PageWindow::place_child_view(GtkWidget* child, std::optional<GdkRectangle> area) {
    if (gtk_widget_get_parent(child) != GTK_WIDGET(overlay_)) return;
    if (!area) {
        g_object_set_data(G_OBJECT(child), area_key, nullptr);
        return gtk_widget_hide(child);
    }
    // The view owns this copy; GLib frees it when the area is replaced or cleared, or when the
    // view is finalized.
    g_object_set_data_full(G_OBJECT(child), area_key, g_memdup2(&*area, sizeof(GdkRectangle)), g_free);
    gtk_widget_show(child);
    // Showing a view that is already visible moves nothing; a new layout makes the overlay ask for
    // the position again.
    gtk_widget_queue_resize(GTK_WIDGET(overlay_));
}

void PageWindow::apply(const WindowOptions& options) {
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_role(window_, options.label.c_str());
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window_, options.decorated);
    gtk_window_set_resizable(window_, options.resizable);
    gtk_window_set_keep_above(window_, options.always_on_top);
    gtk_window_set_focus_on_map(window_, options.focused);
    gtk_window_set_accept_focus(window_, options.focused);
    gtk_window_set_skip_taskbar_hint(window_, !options.in_taskbar);
    gtk_window_set_skip_pager_hint(window_, !options.in_taskbar);
    if (options.transparent) make_transparent(GTK_WIDGET(window_), view_);

    // The size of a fixed window is the one that it requests.
    const auto least = options.resizable ? options.min_size : options.size;
    gtk_widget_set_size_request(GTK_WIDGET(window_), least.width, least.height);
    if (!options.resizable) return;

    // A window without a frame that overhangs the screen would take its controls with it.
    GdkRectangle room{0, 0, G_MAXINT, G_MAXINT};
    // During construction the window has no surface yet, so the empty frame selects the monitor at
    // the desktop's origin. With a work area of 1366 by 740, a wish for 1280 by 900 becomes 1280
    // by 740. Without a monitor the limits stay at G_MAXINT and the wish stands.
    if (auto* monitor = monitor_of(window_, {})) gdk_monitor_get_workarea(monitor, &room);
    gtk_window_set_default_size(window_, std::min(options.size.width, room.width),
                                std::min(options.size.height, room.height));
}

// Reads logical sizes from GTK and reports physical ones: 800 by 600 at scale 2 becomes 1600 by
// 1200. The inner size is taken before the frame is replaced by one that includes the decorations.
WindowState PageWindow::state() const {
    GdkRectangle frame{};
    gtk_window_get_position(window_, &frame.x, &frame.y);
    gtk_window_get_size(window_, &frame.width, &frame.height);
    WindowState state{.inner = {frame.width * scale(), frame.height * scale()},
                      .scale = static_cast<double>(scale()),
                      .visible = gtk_widget_get_visible(GTK_WIDGET(window_)) != 0,
                      .maximized = gtk_window_is_maximized(window_) != 0};

    // For a window that is hidden or not yet realized, GTK's own position and size stand for the
    // outer frame too.
    if (auto* surface = gtk_widget_get_window(GTK_WIDGET(window_)); surface && state.visible) {
        state.minimized = gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED;
        if (can_place_windows()) gdk_window_get_frame_extents(surface, &frame);
    }
    state.outer = to_physical(frame, scale());
    if (auto* monitor = monitor_of(window_, frame)) state.monitor = describe_monitor(monitor);
    // The real position can't be known here, so the corner of the window's monitor is given
    // instead.
    if (state.monitor && !can_place_windows()) {
        state.outer.x = state.monitor->bounds.x;
        state.outer.y = state.monitor->bounds.y;
    }
    return state;
}

void perform_on_window(GtkWindow* window, WindowAction action) {
    switch (action) {
        case WindowAction::Show:
            return gtk_widget_show(GTK_WIDGET(window));
        case WindowAction::Hide:
            return gtk_widget_hide(GTK_WIDGET(window));
        case WindowAction::Focus:
            return gtk_window_present_with_time(window, focus_time(window));
        case WindowAction::Minimize:
            return gtk_window_iconify(window);
        case WindowAction::Unminimize:
            return gtk_window_deiconify(window);
        case WindowAction::Maximize:
            return gtk_window_maximize(window);
        case WindowAction::Unmaximize:
            return gtk_window_unmaximize(window);
        case WindowAction::KeepOnTop:
        case WindowAction::StopKeepingOnTop:
            return gtk_window_set_keep_above(window, action == WindowAction::KeepOnTop);
        case WindowAction::Fullscreen:
            return gtk_window_fullscreen(window);
        case WindowAction::LeaveFullscreen:
            return gtk_window_unfullscreen(window);
        case WindowAction::Close:
        case WindowAction::Reload:
        case WindowAction::Destroy:
            return;
    }
}

// Close and Destroy change nothing on the window here: they tell the listener, and the window
// stays until the owner deletes this object.
void PageWindow::perform(WindowAction action) {
    switch (action) {
        case WindowAction::Hide:
            return hide();
        case WindowAction::Close:
            return listener_(WindowEvent::CloseRequested);
        case WindowAction::Reload:
            return PageHost::restart(view_);
        case WindowAction::Destroy:
            return listener_(WindowEvent::Destroyed);
        default:
            return perform_on_window(window_, action);
    }
}

// Takes physical pixels and drops what doesn't divide evenly: 101 at scale 2 becomes 50. The
// centring set by apply is switched off first, so that it doesn't compete with the given place.
void PageWindow::move(Point outer_corner) {
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    gtk_window_move(window_, outer_corner.x / scale(), outer_corner.y / scale());
}

// GTK refuses a size of zero, which one physical pixel at scale 2 would round down to, hence the
// lower limit of 1. A fixed window takes its size from its request, so that has to change along
// with it.
void PageWindow::resize(Size inner) {
    const int width = std::max(inner.width / scale(), 1);
    const int height = std::max(inner.height / scale(), 1);
    if (!gtk_window_get_resizable(window_)) gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
    gtk_window_resize(window_, width, height);
}

void PageWindow::start_drag(std::optional<Edge> edge) {
    // The request crossed two threads; after a mere click, the window would stick to the pointer.
    if (!button_is_held()) return;
    int x = 0;
    int y = 0;
    // The pointer can't be null at this point, since button_is_held is true only when there is
    // one.
    gdk_device_get_position(pointer(), nullptr, &x, &y);
    if (edge) {
        // The cast below relies on Edge numbering its values as GDK does; this checks the last of
        // them.
        static_assert(static_cast<int>(Edge::SouthEast) == GDK_WINDOW_EDGE_SOUTH_EAST);
        gtk_window_begin_resize_drag(window_, static_cast<GdkWindowEdge>(*edge), GDK_BUTTON_PRIMARY, x, y,
                                     GDK_CURRENT_TIME);
    } else {
        gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    }

    // The window manager has the pointer now, and doesn't say when it is done.
    if (drag_timer_ != 0) return;
    // Sent once per drag: while the timer runs, a further request returns above without a second
    // start.
    listener_(WindowEvent::DragStarted);
    const GSourceFunc poll = [](void* data) -> gboolean {
        auto& self = *static_cast<PageWindow*>(data);
        if (self.button_is_held()) return G_SOURCE_CONTINUE;
        // Cleared before the listener runs, so that a new drag can begin from there and the
        // destructor doesn't remove a source that is already ending.
        self.drag_timer_ = 0;
        self.listener_(WindowEvent::DragEnded);
        return G_SOURCE_REMOVE;
    };
    drag_timer_ = g_timeout_add(drag_poll_ms, poll, this);
}

void PageWindow::offer_resize_border() {
    // Runs ahead of the page's own handling, and returning true keeps the motion over the border
    // from the page. With the button held, as when text is being selected, the border is ignored
    // and the page keeps receiving the motion.
    connect_signal(view_, "motion-notify-event", [this](GtkWidget* view, GdkEventMotion* motion) -> gboolean {
        const bool page_is_dragging = motion->state & GDK_BUTTON1_MASK;
        const auto edge = page_is_dragging ? std::nullopt : edge_at(view, motion->x, motion->y);
        // The cursor is set just when the edge changes, rather than on each motion.
        if (std::exchange(hovered_edge_, edge) != edge) show_cursor_for(view, edge);
        return edge.has_value();
    });
    connect_signal(view_, "button-press-event", [this](GtkWidget* view, GdkEventButton* press) -> gboolean {
        const auto edge = press->button == GDK_BUTTON_PRIMARY ? edge_at(view, press->x, press->y) : std::nullopt;
        if (edge) start_drag(edge);
        return edge.has_value();
    });
}

// Each call starts the wait afresh, so a burst gives one report: events at 0, 60 and 120 ms lead
// to a single Changed at about 220 ms.
void PageWindow::report_change_when_still() {
    const GSourceFunc report = [](void* data) -> gboolean {
        auto& self = *static_cast<PageWindow*>(data);
        self.change_timer_ = 0;
        self.listener_(WindowEvent::Changed);
        return G_SOURCE_REMOVE;
    };
    g_clear_handle_id(&change_timer_, g_source_remove);
    change_timer_ = g_timeout_add(stillness_ms, report, this);
}

// The place must be read while the window is still visible, since state takes the outer frame from
// the display only then. Moving the hidden window back there lets it reappear where it was.
void PageWindow::hide() {
    // The window manager forgets a hidden window's place.
    const auto outer = state().outer;
    gtk_widget_hide(GTK_WIDGET(window_));
    move({outer.x, outer.y});
}

// Asks the display for the present state instead of trusting an earlier event. Without a surface
// or a pointer the mask stays empty, which counts as not held.
bool PageWindow::button_is_held() const {
    auto* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkModifierType held{};
    if (surface && pointer()) gdk_window_get_device_position(surface, pointer(), nullptr, nullptr, &held);
    return held & GDK_BUTTON1_MASK;
}

// Read afresh at each use, since the factor can change when the window moves to another monitor.
int PageWindow::scale() const {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

}  // namespace tavik::platform
