// Watches a window as the X server sees it: each time what it shows changes, the part that changed.
//
//   bench-frames WINDOW   prints "ready" once it watches the window (an X id, as xdotool gives it), then, for each
//                         change, "drawn <ms> <x> <y> <width> <height>": the wall clock in milliseconds when the change
//                         reached this watcher, and the rectangle in the window's pixels. It ends when the window goes.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

double wall_clock_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WINDOW\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    int event_base = 0;
    int error_base = 0;
    if (!display || !XDamageQueryExtension(display, &event_base, &error_base)) {
        std::fprintf(stderr, "no display with the damage extension\n");
        return 1;
    }
    const auto window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    XSelectInput(display, window, StructureNotifyMask);
    XDamageCreate(display, window, XDamageReportRawRectangles);
    XSync(display, False);
    std::puts("ready");
    std::fflush(stdout);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == DestroyNotify) break;
        if (event.type != event_base + XDamageNotify) continue;
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        std::printf("drawn %.3f %d %d %d %d\n", wall_clock_ms(), damage.area.x, damage.area.y, damage.area.width,
                    damage.area.height);
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
