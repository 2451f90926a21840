#include "platform/linux/x11.h"

#include <algorithm>
#include <atomic>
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
/// The windows whose errors may be forgiven: the latest of them, as only a window that was just destroyed has any.
constexpr size_t forgiven_windows_kept = 256;

std::mutex forgiven_mutex;
std::deque<XID> forgiven_windows;
XErrorHandler toolkit_error_handler = nullptr;

bool is_forgiven(XID window) {
    const std::lock_guard lock(forgiven_mutex);
    return std::ranges::find(forgiven_windows, window) != forgiven_windows.end();
}

/// How many requests after one that met a destroyed window may fail for its sake: a picture of the pixmap that could
/// not be made for it, and what was drawn with those.
constexpr unsigned long consequences_reach = 64;
/// Where the last error about a destroyed window came.
std::atomic<unsigned long> gone_at = 0;
std::atomic<bool> met_gone = false;

int on_x_error(Display* display, XErrorEvent* error) {
    // A window of ours that the server no longer has: another program destroyed it.
    const bool gone = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (gone && is_forgiven(error->resourceid)) {
        met_gone = true;
        gone_at = error->serial;
        return 0;
    }
    if (met_gone && error->serial >= gone_at && error->serial - gone_at < consequences_reach) return 0;
    return toolkit_error_handler ? toolkit_error_handler(display, error) : 0;
}

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
    const auto* event = static_cast<XEvent*>(native);
    // The errors of what the toolkit asked of the window before it hears of its end are read now, by our handler:
    // read later, inside one of the toolkit's error traps, they would end the program.
    if (event->type == DestroyNotify && is_forgiven(event->xdestroywindow.window)) {
        XSync(event->xdestroywindow.display, False);
    }
    return GDK_FILTER_CONTINUE;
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

void forgive_errors_of_windows_destroyed_from_outside() {
    if (!can_place_windows() || toolkit_error_handler) return;
    // The toolkit puts its own handler in while one of its traps is open, and ours back after it.
    toolkit_error_handler = XSetErrorHandler(on_x_error);
    gdk_window_add_filter(nullptr, on_x_event, nullptr);
}

void forgive_errors_about(GtkWidget* toplevel) {
    g_signal_connect(toplevel, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         auto* window = gtk_widget_get_window(widget);
                         if (!window || !GDK_IS_X11_WINDOW(window)) return;
                         const std::lock_guard lock(forgiven_mutex);
                         forgiven_windows.push_back(gdk_x11_window_get_xid(window));
                         if (forgiven_windows.size() > forgiven_windows_kept) forgiven_windows.pop_front();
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
