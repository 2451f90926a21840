// Types lowercase letters into the window that has the focus, as xdotool's `type` does, and says when the X server
// took the last key: the moment from which every typing row counts.
//
//   bench-typer TEXT DELAY_MS   presses and releases each letter of TEXT, DELAY_MS apart, half after the press and
//                               half after the release; prints the wall clock in milliseconds once the server has
//                               taken the last press.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

double wall_clock_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TEXT DELAY_MS\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const std::string text = argv[1];
    const auto half = std::chrono::microseconds(std::atoi(argv[2]) * 1000 / 2);
    double last_press = 0;
    for (const char letter : text) {
        const char name[] = {letter, '\0'};
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
        if (code == 0) {
            std::fprintf(stderr, "no key for %c\n", letter);
            return 1;
        }
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        // Once the server has answered, it has taken the press and stamped it.
        XSync(display, False);
        last_press = wall_clock_ms();
        std::this_thread::sleep_for(half);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(half);
    }
    std::printf("%.3f\n", last_press);
    XCloseDisplay(display);
    return 0;
}
