#include "platform/linux/x11.h"

#include <algorithm>
#include <array>
#include <climits>
#include <deque>
#include <mutex>

#include "platform/linux/glib_handles.h"

// Last, because they define macros such as `Status`.
#include <gdk/gdkx.h>
// After Xlib, whose types they use.
#include <X11/Xlibint.h>
#include <X11/extensions/XRes.h>

namespace tavik::platform {
namespace {

constexpr gulong longest_property = 64 * 1024;

/// A top-level window of ours, from when it is realised until the server has taken every request that may name it; or
/// any window of the toolkit's that another program destroyed, a menu or a list of the engine's among them, from when
/// the server said so.
struct OwnWindow {
    Display* display = nullptr;
    XID xid = 0;
    /// While it is realised.
    GtkWidget* widget = nullptr;
    /// Once it is not: the first request that no longer names it.
    unsigned long retired_at = 0;
};

/// Until the toolkit has heard that a window destroyed from outside is gone, and asks nothing more of it.
constexpr unsigned long not_yet_heard = ULONG_MAX;

/// An identifier that the display handed out, and the request that was to be sent next then.
struct Allocation {
    Display* display = nullptr;
    XID xid = 0;
    unsigned long next_request = 0;
};
/// Enough for what a window's drawing makes between a request and its error.
constexpr size_t allocations_kept = 4096;
/// What the toolkit made of a window once it was gone, which was not made: a pixmap to draw in, a picture of that, a
/// graphics context that the drawing library keeps for later drawings, whose every use fails.
constexpr size_t unmade_kept = 1024;

std::mutex own_windows_mutex;
std::vector<OwnWindow> own_windows;
std::deque<Allocation> allocations;
std::deque<std::pair<Display*, XID>> unmade;
XID (*toolkit_allocator)(Display*) = nullptr;
Bool (*toolkit_destroy_notify)(Display*, XEvent*, xEvent*) = nullptr;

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
    const bool about_window =
        names_window && std::ranges::any_of(own_windows, [&](const OwnWindow& window) {
            return window.display == display && window.xid == xid && (window.widget || serial < window.retired_at);
        });
    if (!about_window && std::ranges::count(unmade, std::pair(display, xid)) == 0) return false;
    // An identifier is handed out just before its request is begun, or just after.
    for (const auto& allocation : allocations) {
        const auto next = allocation.next_request;
        if (allocation.display != display || (next != serial && next != serial + 1)) continue;
        unmade.emplace_back(display, allocation.xid);
        if (unmade.size() > unmade_kept) unmade.pop_front();
    }
    return true;
}

/// Heard as the server's word is read, before any error that comes after it: a window of the toolkit's, not destroyed
/// by it, that the server destroyed. What the toolkit asks of it before it hears is nobody's fault.
Bool note_destroyed(Display* display, XEvent* event, xEvent* wire) {
    const auto converted = toolkit_destroy_notify(display, event, wire);
    const auto xid = event->xdestroywindow.window;
    auto* toolkit_display = gdk_x11_lookup_xdisplay(display);
    auto* window = toolkit_display ? gdk_x11_window_lookup_for_display(toolkit_display, xid) : nullptr;
    if (!window || gdk_window_is_destroyed(window)) return converted;
    const std::lock_guard lock(own_windows_mutex);
    const bool held = std::ranges::any_of(own_windows, [&](const OwnWindow& own) {
        return own.display == display && own.xid == xid && (own.widget || own.retired_at == not_yet_heard);
    });
    if (!held) own_windows.push_back({.display = display, .xid = xid, .retired_at = not_yet_heard});
    return converted;
}

/// Once the toolkit has heard of the end of a window destroyed from outside, and taken apart what it held of it, after
/// every event that came before: no later request names it.
void retire_when_heard(Display* display, XID xid) {
    {
        const std::lock_guard lock(own_windows_mutex);
        if (std::ranges::none_of(own_windows, [&](const OwnWindow& window) {
                return window.display == display && window.xid == xid && window.retired_at == not_yet_heard;
            }))
            return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](void* data) {
            const auto* gone = static_cast<std::pair<Display*, XID>*>(data);
            const std::lock_guard lock(own_windows_mutex);
            for (auto& window : own_windows) {
                if (window.display == gone->first && window.xid == gone->second && window.retired_at == not_yet_heard)
                    window.retired_at = NextRequest(window.display);
            }
            return G_SOURCE_REMOVE;
        },
        new std::pair(display, xid), [](void* data) { delete static_cast<std::pair<Display*, XID>*>(data); });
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

using ErrorConverter = Bool (*)(Display*, XErrorEvent*, xError*);
/// The errors that may name a window, or what was made of one: a pixmap, a graphics context, a picture.
std::array<std::pair<int, ErrorConverter>, 5> converted{};

/// Heard of every error, inside the toolkit's traps as outside them, before any handler: a creation that failed inside
/// a trap is known too, for what it was to make may be used after.
Bool convert_error(Display* display, XErrorEvent* error, xError* wire) {
    const auto own = std::ranges::find(converted, error->error_code, &std::pair<int, ErrorConverter>::first);
    if (own != converted.end() && own->second && !own->second(display, error, wire)) return False;
    // A window of ours, or of the toolkit's, that the server no longer has: another program destroyed it. Such an error
    // reaches no handler.
    const bool names_window = error->error_code == BadWindow || error->error_code == BadDrawable;
    return !was_about_gone_window(display, error->resourceid, error->serial, names_window);
}

/// The render extension's code for a picture that doesn't exist; none without it.
std::optional<int> bad_picture_code(Display* display) {
    int opcode = 0, first_event = 0, first_error = 0;
    if (!XQueryExtension(display, "RENDER", &opcode, &first_event, &first_error)) return std::nullopt;
    constexpr int bad_picture = 1;
    return first_error + bad_picture;
}

/// The toolkit's pop-up of a window destroyed from outside, such as the engine's context menu or the list of a page's
/// `<select>`: realised, and never ours to register.
GtkWidget* popup_of(GdkDisplay* display, XID xid) {
    auto* window = gdk_x11_window_lookup_for_display(display, xid);
    if (!window || gdk_window_is_destroyed(window)) return nullptr;
    void* data = nullptr;
    gdk_window_get_user_data(window, &data);
    if (!GTK_IS_WIDGET(data)) return nullptr;
    auto* top = gtk_widget_get_toplevel(GTK_WIDGET(data));
    if (!GTK_IS_WINDOW(top) || gtk_window_get_window_type(GTK_WINDOW(top)) != GTK_WINDOW_POPUP) return nullptr;
    return gtk_widget_get_realized(top) ? top : nullptr;
}

/// Sent away as the person sends it away, so that whoever showed it hears that it closed: a menu cancels, a list
/// closes with the choice it had.
void dismiss(GtkWidget* popup) {
    auto* window = gtk_widget_get_window(popup);
    auto* escape = gdk_event_new(GDK_KEY_PRESS);
    escape->key.window = GDK_WINDOW(g_object_ref(window));
    escape->key.send_event = true;
    escape->key.time = GDK_CURRENT_TIME;
    escape->key.keyval = GDK_KEY_Escape;
    GdkKeymapKey* keys = nullptr;
    int found = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)), GDK_KEY_Escape,
                                          &keys, &found) &&
        found > 0)
        escape->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    if (auto* seat = gdk_display_get_default_seat(gdk_window_get_display(window)))
        gdk_event_set_device(escape, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(escape);
    gdk_event_free(escape);
}

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
    auto* display = event->xdestroywindow.display;
    forget_settled_windows(display);
    // Ours, and still realised: not destroyed by us, then.
    auto* widget = own_widget(display, event->xdestroywindow.window);
    if (!widget) {
        retire_when_heard(display, event->xdestroywindow.window);
        // The toolkit's own way with a pop-up destroyed from outside destroys its widget under whoever showed it, who
        // uses it after. Sent away instead, it makes a window anew when it next shows.
        auto* toolkit_display = gdk_x11_lookup_xdisplay(display);
        auto* popup = toolkit_display ? popup_of(toolkit_display, event->xdestroywindow.window) : nullptr;
        if (!popup) return GDK_FILTER_CONTINUE;
        const Object<GtkWidget> held(retain(popup));
        gdk_x11_display_error_trap_push(toolkit_display);
        dismiss(popup);
        gtk_widget_unrealize(popup);
        XSync(display, False);
        gdk_x11_display_error_trap_pop_ignored(toolkit_display);
        return GDK_FILTER_REMOVE;
    }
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
    if (!can_place_windows() || toolkit_allocator) return;
    auto* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    gdk_window_add_filter(nullptr, on_x_event, nullptr);
    // What is made of a window is told apart by the identifier it was given.
    auto* identifiers = reinterpret_cast<_XPrivDisplay>(display);
    toolkit_allocator = identifiers->resource_alloc;
    identifiers->resource_alloc = allocate_noting;
    converted = {{{BadWindow, nullptr}, {BadPixmap, nullptr}, {BadDrawable, nullptr}, {BadGC, nullptr}, {0, nullptr}}};
    if (const auto code = bad_picture_code(display)) converted.back().first = *code;
    for (auto& [code, earlier] : converted) {
        if (code != 0) earlier = XESetWireToError(display, code, convert_error);
    }
    toolkit_destroy_notify = XESetWireToEvent(display, DestroyNotify, note_destroyed);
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
