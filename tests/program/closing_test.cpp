#include "program/on_the_pages.h"
#include "support/tray_host.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::string_view close_button = R"(document.querySelector('button[aria-label="关闭窗口"]'))";

/// The program with its real tray icon, on a desktop that has a tray only where the test starts one.
struct Closing : OnThePages {
    Closing() : OnThePages({}, {"--tray"}) {}

    /// What the close dialog says and offers, once it is open.
    std::string close_dialog() const {
        press_on(close_button, window);
        return act(
            "await see('关闭 Tavik'); await grown('the close dialog'); "
            "document.querySelector('.ant-modal').innerText");
    }

    /// The window manager's word for the window: Normal, Iconic, or nothing once it is withdrawn.
    std::string wm_state() const {
        const auto text = screen.run("xprop", {"-id", window, "WM_STATE"}).value_or("");
        const auto state = split_once(text, "window state: ");
        return state ? std::string(split_lines(state->second).front()) : "";
    }

    const std::string window = screen.await_window("Tavik");
};

// A desktop with no tray, as scripts/run's own: a window hidden there would come back only with another launch.
TEST_F(Closing, WithNoTrayTheDialogOffersWhatCanComeBack) {
    const auto dialog = close_dialog();
    shoot("close-dialog-without-tray");
    EXPECT_THAT(dialog, AllOf(HasSubstr("最小化"), HasSubstr("退出"), Not(HasSubstr("收进托盘"))));

    act("await click('最小化'); await gone('关闭 Tavik'); ''");
    EXPECT_TRUE(eventually([&] { return wm_state() == "Iconic"; })) << wm_state();
    // As a taskbar or a window switcher brings it back.
    xdotool({"windowactivate", window});
    EXPECT_TRUE(eventually([&] { return wm_state() == "Normal"; })) << wm_state();
}

TEST_F(Closing, WithATrayTheWindowGoesIntoItAndComesBackFromIt) {
    const TrayHost tray(screen);
    driver.await([](const Json& message) { return message.value("tray", false); });
    const auto dialog = close_dialog();
    shoot("close-dialog-with-tray");
    EXPECT_THAT(dialog, AllOf(HasSubstr("收进托盘"), HasSubstr("退出"), Not(HasSubstr("最小化"))));

    act("await click('收进托盘'); await gone('关闭 Tavik'); ''");
    EXPECT_TRUE(eventually([&] { return !screen.find_window("Tavik"); }));
    // The tray's first item shows the main window.
    tray.choose({"Down", "Return"});
    EXPECT_TRUE(eventually([&] { return screen.find_window("Tavik").has_value(); }));
}

// Destroyed at the display server, the window goes into the tray as its close would take it there, and comes back
// from it.
TEST_F(Closing, WithATrayTheWindowDestroyedFromOutsideComesBackFromIt) {
    const TrayHost tray(screen);
    driver.await([](const Json& message) { return message.value("tray", false); });
    xdotool({"windowclose", window});
    // Chosen once the program has heard, as a person does who sees the window gone.
    const bool heard = eventually([&] { return contains(driver.logs(), "主窗口被外部销毁"); });
    ASSERT_TRUE(eventually([&] { return !screen.find_window("Tavik"); }));
    tray.choose({"Down", "Return"});
    const auto again = eventually([&] { return screen.find_window("Tavik").has_value(); });
    fmt::print("destroyed from outside with a tray: taken for a close {}, the tray brought a window back {}\n", heard,
               again);
    EXPECT_TRUE(again);
    EXPECT_EQ(act("await see('金库'); 'shown'"), "shown") << "with its page";
}

}  // namespace
}  // namespace tavik::test
