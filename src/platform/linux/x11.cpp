#include "platform/linux/x11.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/linux/glib_handles.h"

// Last, because they define macros such as `Status`.
#include <gdk/gdkx.h>
// After Xlib, whose types it uses.
#include <X11/extensions/XRes.h>

namespace tavik::platform {
namespace {

constexpr gulong longest_property = 64 * 1024;

/// A top-level window of ours, from when it is realised until the server has taken every request that may name it.
struct OwnWindow {
    Display* display = nullptr;
    XID xid = 0;
    /// While it is realised.
    GtkWidget* widget = nullptr;
    /// Once it is not: the first request that no longer names it.
    unsigned long retired_at = 0;
    /// What the toolkit made of it once it was gone, which was not made: a pixmap to draw in, a picture of that.
    std::vector<XID> unmade;
};

/// An identifier that the display handed out, and the request that was to be sent next then.
struct Allocation {
    Display* display = nullptr;
    XID xid = 0;
    unsigned long next_request = 0;
};
/// Enough for what a window's drawing makes between a request and its error.
constexpr size_t allocations_kept = 4096;

std::mutex own_windows_mutex;
std::vector<OwnWindow> own_windows;
std::deque<Allocation> allocations;
XErrorHandler toolkit_error_handler = nullptr;
XID (*toolkit_allocator)(Display*) = nullptr;

XID allocate_noting(Display* display) {
    const auto xid = toolkit_allocator(display);
    const std::lock_guard lock(own_windows_mutex);
    allocations.push_back({display, xid, NextRequest(display)});
    if (allocations.size() > allocations_kept) allocations.pop_front();
    return xid;
}

/// Whether the failed request `serial`, about `xid`, was about a window of ours that had gone, or about what was
/// not made of one: what that request was to make is not made either.
bool was_about_gone_window(Display* display, XID xid, unsigned long serial, bool names_window) {
    const std::lock_guard lock(own_windows_mutex);
    const auto found = std::ranges::find_if(own_windows, [&](const OwnWindow& window) {
        const bool about = (names_window && window.xid == xid) || std::ranges::count(window.unmade, xid) > 0;
        return window.display == display && about && (window.widget || serial < window.retired_at);
    });
    if (found == own_windows.end()) return false;
    // An identifier is handed out just before its request is begun, or just after.
    for (const auto& allocation : allocations) {
        const auto next = allocation.next_request;
        if (allocation.display == display && (next == serial || next == serial + 1))
            found->unmade.push_back(allocation.xid);
    }
    return true;
}

/// The windows that no error can name any more: the server has taken every request up to their end.
void forget_settled_windows(Display* display) {
    const auto taken = LastKnownRequestProcessed(display);
    const std::lock_guard lock(own_windows_mutex);
    std::erase_if(own_windows, [&](const OwnWindow& window) {
        return window.display == display && !window.widget && taken >= window.retired_at;
    });
}

GtkWidget* own_widget(Display* display, XID xid) {
    const std::lock_guard lock(own_windows_mutex);
    const auto found = std::ranges::find_if(own_windows, [&](const OwnWindow& window) {
        return window.display == display && window.xid == xid && window.widget;
    });
    return found == own_windows.end() ? nullptr : found->widget;
}

int on_x_error(Display* display, XErrorEvent* error) {
    // A window of ours that the server no longer has: another program destroyed it.
    const bool names_window = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (was_about_gone_window(display, error->resourceid, error->serial, names_window)) return 0;
    return toolkit_error_handler ? toolkit_error_handler(display, error) : 0;
}

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
    auto* display = event->xdestroywindow.display;
    forget_settled_windows(display);
    // Ours, and still realised: not destroyed by us, then.
    auto* widget = own_widget(display, event->xdestroywindow.window);
    if (!widget) return GDK_FILTER_CONTINUE;
    // The errors of what the toolkit asked of the window before now are read here, by our handler: read later,
    // inside one of the toolkit's error traps, they would end the program.
    XSync(display, False);
    // As we destroy a window that we close, whose toolkit then draws nothing more into it; the toolkit's own way with
    // a window destroyed from outside leaves its widgets without a frame clock. What it asks of the window and the
    // windows inside it as it takes them apart fails, and is nobody's fault.
    auto* toolkit_display = gdk_x11_lookup_xdisplay(display);
    gdk_x11_display_error_trap_push(toolkit_display);
    gtk_widget_destroy(widget);
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(toolkit_display);
    return GDK_FILTER_REMOVE;
}

template <class T>
std::vector<T> property_of(GdkWindow* window, const char* name) {
    guchar* data = nullptr;
    int bytes = 0;
    if (!gdk_property_get(window, gdk_atom_intern_static_string(name), GDK_NONE, 0, longest_property, false, nullptr,
                          nullptr, &bytes, &data)) {
        return {};
    }
    const Owned<guchar, g_free> owned(data);
    const auto* items = reinterpret_cast<const T*>(data);
    return {items, items + bytes / sizeof(T)};
}

bool is_shown_with_title(GdkWindow* window, const std::string& title) {
    const auto states = property_of<GdkAtom>(window, "_NET_WM_STATE");
    return std::ranges::equal(property_of<char>(window, "_NET_WM_NAME"), title) &&
           std::ranges::count(states, gdk_atom_intern_static_string("_NET_WM_STATE_HIDDEN")) == 0;
}

}  // namespace

bool can_place_windows() {
    return GDK_IS_X11_DISPLAY(gdk_display_get_default());
}

void watch_windows_destroyed_from_outside() {
    if (!can_place_windows() || toolkit_error_handler) return;
    // The toolkit puts its own handler in while one of its traps is open, and ours back after it.
    toolkit_error_handler = XSetErrorHandler(on_x_error);
    gdk_window_add_filter(nullptr, on_x_event, nullptr);
    // What is made of a window is told apart by the identifier it was given.
    auto* display = reinterpret_cast<_XPrivDisplay>(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()));
    toolkit_allocator = display->resource_alloc;
    display->resource_alloc = allocate_noting;
}

void on_window_end(GtkWidget* toplevel, std::function<void()> ended) {
    // Before the toolkit's own handler, which takes its children apart.
    connect_signal(toplevel, "destroy", [ended = std::move(ended)](GtkWidget*) { ended(); });
    connect_signal(toplevel, "realize", [](GtkWidget* widget) {
        auto* window = gtk_widget_get_window(widget);
        if (!window || !GDK_IS_X11_WINDOW(window)) return;
        const std::lock_guard lock(own_windows_mutex);
        own_windows.push_back(
            {.display = GDK_WINDOW_XDISPLAY(window), .xid = gdk_x11_window_get_xid(window), .widget = widget});
    });
    // After the toolkit's own handler, which asks the server to destroy the window.
    g_signal_connect_after(toplevel, "unrealize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                               const std::lock_guard lock(own_windows_mutex);
                               for (auto& window : own_windows) {
                                   if (window.widget != widget) continue;
                                   window.widget = nullptr;
                                   window.retired_at = NextRequest(window.display);
                               }
                           }),
                           nullptr);
}

guint32 focus_time(GtkWindow* window) {
    auto* surface = gtk_widget_get_window(GTK_WIDGET(window));
    return surface && can_place_windows() ? gdk_x11_get_server_time(surface) : GDK_CURRENT_TIME;
}

std::vector<GdkRectangle> frames_titled(const std::string& title) {
    if (!can_place_windows()) return {};
    auto* display = gdk_display_get_default();
    std::vector<GdkRectangle> frames;
    // Any of these windows may be gone by the time that it is asked.
    gdk_x11_display_error_trap_push(display);
    for (const auto id : property_of<XID>(gdk_get_default_root_window(), "_NET_CLIENT_LIST")) {
        const Object<GdkWindow> window(gdk_x11_window_foreign_new_for_display(display, id));
        if (window && is_shown_with_title(window.get(), title)) {
            gdk_window_get_frame_extents(window.get(), &frames.emplace_back());
        }
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return frames;
}

std::optional<int64_t> clipboard_owner_pid() {
    auto* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    auto* xdisplay = gdk_x11_display_get_xdisplay(display);
    const Window owner = XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD"));
    if (owner == None) return std::nullopt;

    // A window's own _NET_WM_PID is the program's word; the server knows which client made the window.
    XResClientIdSpec wanted{owner, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    gdk_x11_display_error_trap_push(display);
    const auto queried = XResQueryClientIds(xdisplay, 1, &wanted, &count, &values);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (queried != Success) return std::nullopt;
    std::optional<int64_t> pid;
    for (long i = 0; i < count && !pid; ++i) {
        if (const auto found = XResGetClientPid(&values[i]); found > 0) pid = found;
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

}  // namespace tavik::platform
