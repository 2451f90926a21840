/*
 * Checks who gets the keys, the screen and the keyboard focus: the page in a tab, the browser
 * around it or its window. Keys and page events enter through the test pages, wishes of the
 * interface through commands, and the results are read from pages.actions, pages.focused, the
 * window's actions and the registry. Much depends on whether the window's page area is shown and
 * which tab is active, so tests set both before they send events. Focus events are partly handled
 * on the pool, which has to be idle before their effect is read.
 */
#include <gmock/gmock.h>

#include "browser_fixture.h"

namespace tavik::test {
namespace {

using browser::tab_page_label;
using Kind = platform::PageEventKind;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class PageFocusAndFullscreen : public BrowserTest {
protected:
    // Expects the window "main" to be registered, since it reads the record without a null check.
    // Empty means that no tab of that window fills the screen.
    std::optional<TabId> fullscreen_tab() { return browser.registry().lock()->find_window("main")->fullscreen_tab; }
};

TEST(PageShortcuts, TakeTheBrowsersOwnKeysAndLeaveTheRestToThePage) {
    struct Case {
        std::string key;
        bool control, shift, alt;
        std::optional<std::string_view> action;
    };
    // A key is taken only with its exact modifiers: Ctrl+T opens a tab, Ctrl+Shift+T reopens one,
    // and Ctrl+Alt+T or a plain T stays with the page. Control with 1 to 8 picks a tab by
    // position, while 9 means the last one, however many there are.
    const std::vector<Case> cases = {
        {"F11", false, false, false, "immersive"},
        {"F11", false, true, false, std::nullopt},
        {"F9", false, false, false, "reader"},
        {"F9", true, false, false, std::nullopt},
        {"1", true, false, false, "tab1"},
        {"8", true, false, false, "tab8"},
        {"9", true, false, false, "tabLast"},
        {"1", true, true, false, std::nullopt},
        {"Tab", true, false, false, "nextTab"},
        {"Tab", true, true, false, "prevTab"},
        {"Page_Down", true, false, false, "nextTab"},
        {"Page_Up", true, false, false, "prevTab"},
        {"Page_Up", true, true, false, std::nullopt},
        {"t", true, false, false, "newTab"},
        {"t", true, true, false, "reopen"},
        {"t", true, false, true, std::nullopt},
        {"t", false, false, false, std::nullopt},
        {"w", true, false, false, "close"},
        {"l", true, false, false, "focusAddress"},
        {"a", true, true, false, "searchTabs"},
        {"a", true, false, false, std::nullopt},
        {"j", true, false, false, "downloads"},
        {"h", true, false, false, "history"},
        {"o", true, true, false, "favorites"},
        {"d", true, false, false, "favorite"},
        {"n", true, true, false, "tempEnv"},
        {"b", true, true, false, "toggleCredBar"},
        {"c", true, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(browser::shortcut_action({.key = c.key, .control = c.control, .shift = c.shift, .alt = c.alt}),
                  c.action)
            << c.key << c.control << c.shift << c.alt;
    }
}

TEST_F(PageFocusAndFullscreen, TellTheWindowOfTheTabWhichShortcutWasPressed) {
    const auto id = open_page_tab();
    EXPECT_TRUE(pages.handle_key({.label = tab_page_label(id), .key = "t", .control = true, .shift = true}));
    // No tab 999 was opened here, yet its key is still taken and reported to "main". Ctrl+W in a
    // popup, below, is left alone because the label is not a tab's.
    EXPECT_TRUE(pages.handle_key({.label = tab_page_label(999), .key = "w", .control = true}));
    EXPECT_FALSE(pages.handle_key({.label = tab_page_label(id), .key = "c", .control = true}));
    EXPECT_FALSE(pages.handle_key({.label = "tavik-popup-1", .key = "w", .control = true}));
    EXPECT_THAT(
        payloads_of(sent.get(), "browser://shortcut"),
        ElementsAre(json(R"({"window":"main","action":"reopen"})"), json(R"({"window":"main","action":"close"})")));
}

TEST_F(PageFocusAndFullscreen, LetOnlyTheShownActivePageFillTheScreen) {
    const auto behind = open_page_tab(false);
    const auto active = open_page_tab();
    // The page is active but its area is hidden, so the wish is turned down and the page is told
    // to leave fullscreen again.
    fire(active, Kind::FullscreenEntered);
    EXPECT_EQ(fullscreen_tab(), std::nullopt) << "the window's page area is not shown";

    show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
    fire(behind, Kind::FullscreenEntered);
    EXPECT_EQ(fullscreen_tab(), std::nullopt);
    fire(active, Kind::FullscreenEntered);
    EXPECT_EQ(fullscreen_tab(), active);
    // One entry for each refused wish, in order: the active page while hidden, then the page
    // behind. The accepted wish adds nothing.
    EXPECT_THAT(pages.actions, ElementsAre(std::pair{tab_page_label(active), std::string("leave_fullscreen")},
                                           std::pair{tab_page_label(behind), std::string("leave_fullscreen")}));

    fire(active, Kind::FullscreenLeft);
    EXPECT_EQ(fullscreen_tab(), std::nullopt);
    fire(active, Kind::FullscreenEntered);
    // Here the browser ends fullscreen, so the page has to be told. When the page leaves by
    // itself, as above, the record is just cleared.
    browser.focus().exit_page_fullscreen(active);
    EXPECT_EQ(fullscreen_tab(), std::nullopt);
    EXPECT_EQ(pages.actions.back(), (std::pair{tab_page_label(active), std::string("leave_fullscreen")}));
}

TEST_F(PageFocusAndFullscreen, KeepTheWindowFullscreenWhileItsOwnPageAsksForIt) {
    using platform::WindowAction;
    // Keeps only the two fullscreen actions, so that others done to the window do not disturb the
    // comparisons.
    const auto window_actions = [&] {
        std::vector<WindowAction> fullscreen;
        for (auto action : windows.window("main").actions) {
            if (action == WindowAction::Fullscreen || action == WindowAction::LeaveFullscreen)
                fullscreen.push_back(action);
        }
        return fullscreen;
    };
    show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
    const auto video = open_page_tab();

    // Without the interface's wish, a video leaving fullscreen takes the window back to normal.
    fire(video, Kind::FullscreenEntered);
    browser.focus().exit_page_fullscreen(video);
    // The page's entering alone leaves no Fullscreen action here; what shows is the step back when
    // it ends.
    EXPECT_THAT(window_actions(), ElementsAre(WindowAction::LeaveFullscreen));

    commands.call("browser_set_fullscreen", {{"on", true}});
    fire(video, Kind::FullscreenEntered);
    fire(video, Kind::FullscreenLeft);
    // The interface's wish is now on, so the video's round adds no second LeaveFullscreen. Of the
    // two Fullscreen entries one comes from the command and the other keeps the window as it was
    // wished.
    EXPECT_THAT(window_actions(),
                ElementsAre(WindowAction::LeaveFullscreen, WindowAction::Fullscreen, WindowAction::Fullscreen))
        << "the window stays fullscreen when the page leaves it";

    fire(video, Kind::FullscreenEntered);
    // Dropping the wish while the video fills the screen ends both, so no page is left marked as
    // fullscreen in a normal window.
    commands.call("browser_set_fullscreen", {{"on", false}});
    EXPECT_EQ(fullscreen_tab(), std::nullopt) << "the page leaves fullscreen with the window";
    EXPECT_EQ(window_actions().back(), WindowAction::LeaveFullscreen);
    EXPECT_THAT(commands.failure("browser_set_fullscreen", {{"on", true}}, "approval-1"),
                HasSubstr("窗口 approval-1 不能操作内置浏览器"));
}

TEST_F(PageFocusAndFullscreen, GiveTheKeyboardToTheActivePageAndBackToTheWindowWhenItHides) {
    show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
    const auto first = open_page_tab();
    const auto second = open_page_tab(false);
    // Opening tabs may move the focus as well, so the list is emptied to hold only what follows.
    pages.focused.clear();
    fire(first, Kind::Focused);
    // The event's work runs on the pool. Without this wait the empty list could be read before a
    // wrong focus call had been made.
    pool.wait_idle();
    EXPECT_THAT(pages.focused, IsEmpty()) << "the page that took the keyboard is the one that should have it";

    // Changes the active tab directly in the registry, so that the keyboard moves only through the
    // call below.
    browser.registry().lock()->find_strip("main", "default")->active = second;
    browser.focus().focus_active_tab("main", browser.focus().focus_target("main"), second);
    EXPECT_THAT(pages.focused, ElementsAre(tab_page_label(second)));

    // Hidden: the window's own page takes the keyboard, and the page gets it back once it shows again.
    browser.registry().lock()->find_window("main")->shown = false;
    // focus_target is read anew for each call, after the change to the window, since it depends on
    // the state at that moment. With the area hidden the keyboard goes to "main", although second
    // is still active.
    browser.focus().focus_active_tab("main", browser.focus().focus_target("main"), second);
    show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
    browser.focus().focus_active_tab("main", browser.focus().focus_target("main"), second);
    EXPECT_THAT(pages.focused, ElementsAre(tab_page_label(second), "main", tab_page_label(second)));

    // A page that takes the keyboard behind the active one gives it back.
    fire(first, Kind::Focused);
    pool.wait_idle();
    // first is no longer the active tab, so its taking the keyboard is answered by focusing second
    // once more.
    EXPECT_EQ(pages.focused.back(), tab_page_label(second));
}

TEST_F(PageFocusAndFullscreen, MoveTheKeyboardAtTheWindowsRequest) {
    show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
    const auto id = open_page_tab();
    pages.focused.clear();
    commands.call("browser_focus_shell");
    commands.call("browser_focus_page");
    EXPECT_THAT(pages.focused, ElementsAre("main", tab_page_label(id)));
    // A window that may not drive the browser is refused before any focus moves: the next list has
    // no entry for it.
    EXPECT_THAT(commands.failure("browser_focus_page", Json::object(), "approval-1"),
                AllOf(StartsWith("PERMISSION_DENIED"), HasSubstr("窗口 approval-1 不能操作内置浏览器")));

    // A crashed page gives the keyboard back to the window's own page, and can't take it again.
    fire(id, Kind::Crashed);
    commands.call("browser_focus_page");
    // The crash and the command after it add one "main" between them, and the dead page's label
    // does not appear a second time.
    EXPECT_THAT(pages.focused, ElementsAre("main", tab_page_label(id), "main"));
}

}  // namespace
}  // namespace tavik::test
