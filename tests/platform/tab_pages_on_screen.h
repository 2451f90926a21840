#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/linux/webkit_tab_pages.h"
#include "platform/toolkit_on_screen.h"
#include "support/places.h"

namespace tavik::test {

/// The program's windows and real tab pages on a virtual screen of their own.
struct PagesOnScreen {
    const TempHome& home;
    const VirtualScreen& screen;
    platform::MainLoop& loop;
    platform::WebKitWindows& windows;
    platform::WebKitTabPages& pages;
};

/// `listen` connects to the pages before anything is told; `body` then runs as the program does, beside the main
/// loop, which turns until it returns.
inline void with_pages_on_screen(const std::function<void(PagesOnScreen&)>& listen,
                                 const std::function<void(PagesOnScreen&)>& body) {
    const TempHome home;
    const VirtualScreen screen(home);
    ASSERT_TRUE(start_toolkit_on(screen));
    platform::MainLoop loop;
    {
        platform::WebKitWindows windows(loop, home.folders(), [](std::string_view) { return std::nullopt; });
        platform::WebKitTabPages pages(loop, windows);
        PagesOnScreen on_screen{home, screen, loop, windows, pages};
        listen(on_screen);
        loop.run([&] {
            loop.start_announcing();
            body(on_screen);
        });
    }
    // The toolkit ends the process once its display is gone, the next time anything turns the main loop.
    gdk_display_close(gdk_display_get_default());
}

/// Tests of real pages, which ThreadSanitizer can't judge: WebKit synchronises in ways that it does not see. A tsan
/// build lists their suites as not run (tests/CMakeLists.txt).
class RealPagesTest : public testing::Test {};

}  // namespace tavik::test
