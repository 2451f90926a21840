#include <map>

#include "platform/linux/glib_handles.h"
#include "platform/linux/x11.h"
#include "platform/toolkit_on_screen.h"
#include "support/eventually.h"

// Last, because they define macros such as `Status`.
#include <gdk/gdkx.h>

namespace tavik::test {
namespace {

/// The errors that reached the handler that was there before ours, which ends a program as the toolkit's does.
std::vector<XErrorEvent> faults;

int note_fault(Display*, XErrorEvent* error) {
    faults.push_back(*error);
    return 0;
}

bool turn_until(const std::function<bool()>& done, Duration limit = 60s) {
    return eventually(
        [&] {
            while (gtk_events_pending()) gtk_main_iteration_do(false);
            return done();
        },
        limit);
}

// A window destroyed by another program ends as one that we close, and the errors about what the toolkit asked of it
// and made of it are forgiven; a fault of ours right beside them, and one about the window once it has ended, are not.
TEST(WindowEnd, AWindowDestroyedFromOutsideEndsAndOnlyTheErrorsAboutItAreForgiven) {
    const TempHome home;
    const VirtualScreen screen(home);
    ASSERT_TRUE(start_toolkit_on(screen));
    auto* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XSetErrorHandler(note_fault);
    platform::watch_windows_destroyed_from_outside();

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "外面关掉的窗口");
    int ended = 0;
    platform::on_window_end(window, [&] { ++ended; });
    gtk_widget_show_all(window);
    ASSERT_TRUE(turn_until([&] { return screen.find_window("外面关掉的窗口").has_value(); }));
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
    // Faults of ours: a pixmap freed twice, and a window of ours that we destroyed ourselves, used after.
    const auto pixmap = XCreatePixmap(display, xid, 8, 8, 24);
    XFreePixmap(display, pixmap);
    const auto other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
    XDestroyWindow(display, other);
    XSync(display, False);
    ASSERT_TRUE(faults.empty());

    ASSERT_TRUE(screen.run("xdotool", {"windowclose", std::to_string(xid)}));
    // Each request of the test's own, by its number: the toolkit's own requests meet its own traps.
    std::map<unsigned long, std::string> made;
    const auto make = [&](std::string what, auto request) {
        made[NextRequest(display)] = std::move(what);
        request();
    };
    // What the toolkit may ask of the window before it hears of its end, then two faults beside it.
    make("the window mapped before its end was heard of", [&] { XMapWindow(display, xid); });
    make("the window moved before its end was heard of", [&] { XMoveWindow(display, xid, 10, 10); });
    // What the toolkit makes of the window to draw it, which is not made, and what then uses that.
    Pixmap unmade = 0;
    make("a pixmap made of the window", [&] { unmade = XCreatePixmap(display, xid, 8, 8, 24); });
    GC context = nullptr;
    make("a graphics context of that pixmap", [&] { context = XCreateGC(display, unmade, 0, nullptr); });
    make("that graphics context freed", [&] { XFreeGC(display, context); });
    make("that pixmap freed", [&] { XFreePixmap(display, unmade); });
    make("a pixmap freed twice", [&] { XFreePixmap(display, pixmap); });
    make("a window that we destroyed, mapped", [&] { XMapWindow(display, other); });
    XSync(display, False);
    const bool came_to_end = turn_until([&] { return ended > 0; });
    make("the window mapped once it had ended", [&] { XMapWindow(display, xid); });
    XSync(display, False);

    std::vector<std::string> seen;
    for (const auto& fault : faults) {
        if (const auto found = made.find(fault.serial); found != made.end()) seen.push_back(found->second);
    }
    fmt::print(
        "the window destroyed from outside ended {} time(s); of {} requests that failed, the toolkit was told "
        "of: {}\n",
        ended, made.size(), fmt::join(seen, "; "));
    EXPECT_TRUE(came_to_end);
    EXPECT_EQ(ended, 1);
    EXPECT_THAT(seen, testing::ElementsAre("a pixmap freed twice", "a window that we destroyed, mapped",
                                           "the window mapped once it had ended"));
}

// A pop-up of the toolkit's that was never ours to register, as the engine's menus and lists are, destroyed by another
// program: what the toolkit asked of it before it heard was an X error that ended the program, and the toolkit's own
// way destroyed its widget under whoever showed it. It is sent away as a person sends it away, with Escape, shows again
// in a window anew, and only the errors from before its end was heard of are forgiven.
TEST(WindowEnd, AToolkitPopUpDestroyedFromOutsideIsSentAwayAndShowsAgain) {
    const TempHome home;
    const VirtualScreen screen(home);
    ASSERT_TRUE(start_toolkit_on(screen));
    auto* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    faults.clear();
    XSetErrorHandler(note_fault);
    platform::watch_windows_destroyed_from_outside();

    auto* popup = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(popup), 80, 40);
    int escaped = 0;
    platform::connect_signal(popup, "key-press-event", [&](GtkWidget* self, GdkEventKey* key) -> gboolean {
        if (key->keyval != GDK_KEY_Escape) return GDK_EVENT_PROPAGATE;
        ++escaped;
        gtk_widget_hide(self);
        return GDK_EVENT_STOP;
    });
    gtk_widget_show_all(popup);
    ASSERT_TRUE(turn_until([&] { return gtk_widget_get_mapped(popup) != 0; }));
    XSync(display, False);
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(popup));

    ASSERT_TRUE(screen.run("xdotool", {"windowclose", std::to_string(xid)}));
    std::map<unsigned long, std::string> made;
    const auto make = [&](std::string what, auto request) {
        made[NextRequest(display)] = std::move(what);
        request();
    };
    make("the pop-up moved before its end was heard of", [&] { XMoveWindow(display, xid, 10, 10); });
    XSync(display, False);
    const bool sent_away = turn_until([&] { return escaped > 0 && !gtk_widget_get_realized(popup); }, 10s);
    // Once every event before has been handled too.
    while (gtk_events_pending()) gtk_main_iteration_do(false);
    make("the pop-up mapped once its end was heard of", [&] { XMapWindow(display, xid); });
    XSync(display, False);
    gtk_widget_show_all(popup);
    const bool shown_again = turn_until([&] { return gtk_widget_get_mapped(popup) != 0; }, 10s);
    const auto again = shown_again ? gdk_x11_window_get_xid(gtk_widget_get_window(popup)) : 0;

    std::vector<std::string> seen;
    for (const auto& fault : faults) {
        if (const auto found = made.find(fault.serial); found != made.end()) seen.push_back(found->second);
    }
    fmt::print(
        "a pop-up destroyed from outside was sent away {} time(s), shows again as window {:#x} (was {:#x}); of {} "
        "requests that failed, the toolkit was told of: {}\n",
        escaped, again, xid, made.size(), fmt::join(seen, "; "));
    EXPECT_TRUE(sent_away);
    EXPECT_EQ(escaped, 1);
    EXPECT_TRUE(shown_again);
    EXPECT_NE(again, xid);
    EXPECT_THAT(seen, testing::ElementsAre("the pop-up mapped once its end was heard of"));
    gtk_widget_destroy(popup);
}

}  // namespace
}  // namespace tavik::test
