/*
 * Checks that the main window comes back where the user left it, across restarts and while
 * monitors come and go. Tests play the system by moving the window and changing the attached
 * monitors, let time pass, and compare the window's rectangle. Starting again over the same vault
 * is the restart, so what one run stored is what the next one reads. The last two tests call the
 * layout memory and the geometry directly, without a shell.
 */
#include "desktop/running_shell.h"
#include "desktop/window_geometry.h"

namespace tavik::test {
namespace {

using platform::Rect;
using platform::WindowAction;

// Its work area is 40 shorter than the screen. The external monitor adjoins on the right, so an x
// of 1920 or more lies there.
const platform::Monitor laptop{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true};
const platform::Monitor external{"B", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}};

constexpr auto stored_placement =
    R"({"monitor":{"name":"A","x":0,"y":0,"w":1920,"h":1080},"rel_x":30,"rel_y":40,"w":1200,"h":700,"maximized":false})";

struct WindowMemory : testing::Test {
    void start(std::vector<platform::Monitor> monitors) {
        // A run that is already there is destroyed first and so goes through its exit before the
        // new one starts.
        app.emplace(data, platform::Launch(),
                    [&](HeadlessPlatform& platform) { platform.windows.attached.set(monitors); });
    }
    void attach(std::vector<platform::Monitor> monitors) {
        // The list changes before the signal, so that whoever listens finds the new monitors.
        windows().attached.set(std::move(monitors));
        windows().monitors_changed.emit();
    }
    HeadlessWindows& windows() { return app->platform.windows; }
    Rect area() { return app->main_window().outer; }
    fs::path file(std::string_view name = "window-memory.json") const { return data.home.folders().app_data() / name; }

    TestVault data;
    std::optional<RunningShell> app;
};

TEST_F(WindowMemory, ReadsAndWritesItsStoredForm) {
    const auto stored =
        fmt::format(R"({{"layouts":{{"1920x1080":{{"placement":{},"used":1}}}},"clock":1}})", stored_placement);
    // The placement lies in a file of its own, under another name. The first run takes it over
    // into the layouts file; with the old file removed, the second run can have it from there
    // alone.
    data.home.write(file("main-window-placement.json"), stored_placement);
    start({laptop});
    app->pass(800ms);
    EXPECT_EQ(data.home.read(file()), stored);

    fs::remove(file("main-window-placement.json"));
    start({laptop});
    EXPECT_EQ(area(), (Rect{30, 40, 1200, 700}));
}

TEST_F(WindowMemory, KeepsTheRectangleOfAMaximisedWindowThroughAnImmediateExit) {
    start({laptop});
    windows().move("main", {50, 60});
    windows().perform("main", WindowAction::Maximize);
    // These two are the system's changes for the maximised window. They must not replace 50, 60
    // and 1440 x 900 as the rectangle to return to, and no time passes before the restart, so the
    // exit itself has to save it.
    windows().move("main", {0, 0});
    windows().resize("main", {1920, 1040});

    start({laptop});
    EXPECT_EQ(area(), (Rect{50, 60, 1440, 900}));
    EXPECT_TRUE(app->main_window().maximized);
}

TEST_F(WindowMemory, UndoesWhatTheSystemDidWhileAMonitorWasAway) {
    start({laptop, external});
    windows().move("main", {2000, 100});

    attach({laptop});
    // The system pushes the window onto the laptop and minimises it. The shell brings it into view
    // again but leaves it at x 10, as its own monitor is still away.
    windows().move("main", {10, 10});
    windows().perform("main", WindowAction::Minimize);
    app->pass(7s, 100ms);
    EXPECT_TRUE(app->main_window().in_view());
    EXPECT_EQ(area().x, 10);

    // Hidden while the monitor returns, so it is the showing by the tray that must give the
    // rectangle on the external monitor.
    windows().perform("main", WindowAction::Hide);
    attach({laptop, external});
    app->pass(7s, 100ms);
    app->platform.tray.clicked.emit();
    EXPECT_EQ(area(), (Rect{2000, 100, 1440, 900}));
}

TEST_F(WindowMemory, BelievesTheUsersOwnDragEvenThen) {
    start({laptop, external});
    windows().move("main", {2000, 100});
    attach({laptop});
    app->pass(7s, 100ms);
    attach({laptop, external});
    app->pass(300ms);

    // Marks the move that follows as the user's. Though the monitor came back just 300 ms ago, the
    // window then stays at 100 and isn't taken back to 2000.
    app->call("plugin:window|start_dragging");
    windows().move("main", {100, 100});
    app->pass(7s, 100ms);
    EXPECT_EQ(area().x, 100);
}

TEST(WindowLayouts, ForgetTheOneWrittenLongestAgo) {
    desktop::Memory memory;
    for (int layout = 0; layout < 16; ++layout) memory.remember_placement(std::to_string(layout), {});
    // Writing layout 0 again makes it the newest, so the seventeenth layout pushes out layout 1.
    memory.remember_placement("0", {});
    memory.remember_placement("16", {});
    EXPECT_EQ(memory.layouts.size(), 16u);
    EXPECT_FALSE(memory.placement_for("1"));
}

TEST(WindowLayouts, BringAWindowBackOntoItsMonitor) {
    const auto placed = [](int x, uint32_t width) {
        return desktop::place_on_monitor({.rel_x = x, .w = width, .h = 4'000'000'000}, laptop);
    };
    // Up to 16 may hang over a side: -40 becomes -16, and 820 becomes 1920 - 1200 + 16 = 736. A
    // width above 1920 is cut to the work area and starts at 0. The height, too large for a signed
    // 32-bit number, has to be cut to 1040 without overflowing.
    EXPECT_EQ(placed(-40, 1200), (Rect{-16, 0, 1200, 1040}));
    EXPECT_EQ(placed(820, 1200).x, 736);
    EXPECT_EQ(placed(50, 2000), (Rect{0, 0, 1920, 1040}));
}

}  // namespace
}  // namespace tavik::test
