/*
 * Fires page events and key presses at fake pages and checks what comes of them in the tab
 * records, the windows and the messages sent to the interface. A test usually opens a tab, fires
 * an event under the label of its page and compares the outcome. The fakes log what they are asked
 * to do, and these logs grow through a test, so the order of steps matters and many checks list
 * the whole history. Some reactions come later on another thread, and those tests wait before they
 * look.
 */
#include <gmock/gmock.h>

#include "browser_fixture.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using browser::tab_page_label;
using Kind = platform::PageEventKind;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class PageListeners : public BrowserTest {
protected:
    /// A tab with its page, loading its first address.
    TabId open_tab(bool active = true) {
        // The record has to exist first, since the page is opened under its id. With `active`
        // false, the tab that was active before stays so.
        const auto id = add_tab({.active = active});
        must(browser.open_tab_webview(id, "https://example.test/"));
        return id;
    }

    // Needs an entry for the main window, as the lookup is dereferenced unchecked.
    std::optional<TabId> fullscreen_tab() { return browser.registry().lock()->find_window("main")->fullscreen_tab; }
};

TEST_F(PageListeners, KeepTheTabRecordInStepWithItsPage) {
    const auto id = open_tab();
    struct Step {
        const char* what;
        Kind kind;
        platform::PageEvent event;
        // Edits the record expected so far instead of giving a whole new one, so each step names
        // just the fields that its event may touch.
        std::function<void(browser::TabInfo&)> expected;
    };
    // The steps build on each other and can't be reordered freely. The emptied state has to come
    // while the tab is crashed, and the late state of address a while the record shows c as
    // unreachable. Both are ignored only because of that; elsewhere they would be ordinary state
    // changes.
    const std::vector<Step> steps = {
        {"load starts",
         Kind::LoadStarted,
         {.url = "https://example.test/a"},
         [](auto& tab) {
             tab.url = "https://example.test/a";
             tab.loading = true;
         }},
        {"an empty page changes nothing", Kind::LoadFinished, {.url = "about:blank"}, [](auto&) {}},
        {"load ends",
         Kind::LoadFinished,
         {.url = "https://example.test/a", .can_go_back = true},
         [](auto& tab) {
             // The finished load also brings the history flag, so one event changes two fields.
             tab.loading = false;
             tab.can_go_back = true;
         }},
        {"title",
         Kind::StateChanged,
         {.url = "https://example.test/a", .title = "A", .can_go_back = true},
         [](auto& tab) { tab.title = "A"; }},
        {"sound", Kind::AudioChanged, {.audible = true}, [](auto& tab) { tab.audible = true; }},
        {"hangs", Kind::Unresponsive, {}, [](auto& tab) { tab.unresponsive = true; }},
        {"answers again", Kind::Responsive, {}, [](auto& tab) { tab.unresponsive = false; }},
        {"process killed",
         Kind::Crashed,
         {.detail = "killed"},
         [](auto& tab) {
             // The sound step left `audible` true. A dead process plays nothing, so the crash has
             // to reset it too.
             tab.crashed = "killed";
             tab.audible = false;
         }},
        {"the dead view's emptied state keeps the title", Kind::StateChanged, {}, [](auto&) {}},
        {"a new load after the crash",
         Kind::LoadStarted,
         {.url = "https://example.test/b"},
         [](auto& tab) {
             // The start of a load is what ends the crashed state. The title stays "A" until the
             // page reports another one.
             tab.crashed.reset();
             tab.url = "https://example.test/b";
             tab.loading = true;
         }},
        {"a load that became a download reached its site",
         Kind::LoadFailed,
         {.url = "https://example.test/b", .detail = "Frame load was interrupted"},
         [](auto& tab) {
             // The failure carries no unreachable reason, so the tab shows no error page and keeps
             // address b. The history flag follows the event, which leaves it unset, while the
             // load start before it kept the old value.
             tab.loading = false;
             tab.can_go_back = false;
         }},
        {"an address that no site answered",
         Kind::LoadFailed,
         {.url = "https://example.test/c",
          .detail = "Connection refused",
          .unreachable = platform::Unreachable::Refused},
         [](auto& tab) {
             // With a reason given, the record moves to the address that failed and drops the
             // title of the earlier document. The enumerator Refused is kept as the text
             // "refused", next to the engine's own detail.
             tab.url = "https://example.test/c";
             tab.title.clear();
             tab.unreachable = browser::UnreachablePage{"refused", "Connection refused"};
         }},
        {"the document before it keeps to itself",
         Kind::StateChanged,
         {.url = "https://example.test/a", .title = "A"},
         [](auto&) {}},
        {"tried again, a document of the site",
         Kind::LoadCommitted,
         {.url = "https://example.test/c"},
         [](auto& tab) { tab.unreachable.reset(); }},
    };
    // Taken after the page was opened, so whatever opening set is part of the starting point.
    auto expected = tab(id);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto told = tabs_changed();
        fire(id, step.kind, step.event);
        // Kept to tell whether the step changes anything. A load start alters both `url` and
        // `loading` but must be told once, while the about:blank step must add no message.
        const auto before = expected;
        step.expected(expected);
        // Compares the whole record, so a field changed by mistake fails as well.
        EXPECT_EQ(tab(id), expected);
        // Only a change is told.
        EXPECT_EQ(tabs_changed(), told + (before == expected ? 0 : 1));
    }
}

TEST_F(PageListeners, TellThePagesOfTheTabsInTheOrderOfTheirChanges) {
    const std::vector<TabId> ids{open_tab(), open_tab(false)};
    // Visits of private browsing go nowhere, so that only the tabs change.
    browser.registry().lock()->incognito = true;
    // Two pages change their titles at once, each on a thread of its own, as the engine's and the pool's do.
    constexpr int changes = 500;
    std::vector<std::thread> threads;
    for (const auto id : ids) {
        threads.emplace_back([this, id] {
            // Counts from 1, so each title differs from the one before it and 0 is left for a tab
            // without a title.
            for (int i = 1; i <= changes; ++i)
                fire(id, Kind::StateChanged, {.url = "https://example.test/", .title = std::to_string(i)});
        });
    }
    // The messages are read only after both threads have ended; otherwise the last one might still
    // be on its way.
    for (auto& thread : threads) thread.join();

    // No snapshot that the pages get is older than one they got before it, and the last is the registry's own.
    std::map<int64_t, int> seen;
    for (const auto& event : events_named("browser://tabs-changed")) {
        // Each message lists the tabs together, so a change of one tab repeats the other's title.
        // Equal numbers are therefore fine, but a 12 after a 13 means that an older snapshot was
        // sent later.
        for (const auto& tab : event.payload["tabs"]) {
            const auto title = tab["title"].get<std::string>();
            const int now = title.empty() ? 0 : std::stoi(title);
            auto& before = seen[tab["id"].get<int64_t>()];
            ASSERT_GE(now, before) << "tab " << tab["id"] << " went back";
            before = now;
        }
    }
    EXPECT_EQ(events_named("browser://tabs-changed").back().payload, snapshot());
    // Both tabs must get to 500, which also shows that neither was missing from the messages.
    for (const auto id : ids) EXPECT_EQ(seen[static_cast<int64_t>(id)], changes);
}

TEST_F(PageListeners, GiveACrashedTabANewPageWhenItIsOpenedAgain) {
    const auto id = open_tab();
    fire(id, Kind::Crashed, {.detail = "killed"});
    // The address is the same as before, yet the dead page must not be reused. It is closed, and a
    // new one is created under the same label, so the label shows up twice in `created`.
    must(browser.open_tab_webview(id, "https://example.test/"));
    EXPECT_THAT(pages.closed, ElementsAre(tab_page_label(id)));
    EXPECT_THAT(pages.created, ElementsAre(tab_page_label(id), tab_page_label(id)));
    // Opening the page again is not taken as recovery here; the crash mark is checked after the
    // new page starts to load.
    fire(id, Kind::LoadStarted, {.url = "https://example.test/"});
    EXPECT_EQ(tab(id).crashed, std::nullopt);
}

TEST(PageShortcuts, TakeTheBrowsersOwnKeysAndLeaveTheRestToThePage) {
    struct Case {
        std::string key;
        bool control, shift, alt;
        // Empty when the key is left to the page.
        std::optional<std::string_view> action;
    };
    // Modifiers have to match exactly. The letter t alone does nothing, with Control it opens a
    // tab, with Shift added it reopens one, and with Alt instead of Shift it goes to the page.
    // Digits 1 to 8 name a tab by position, while 9 means the last one. Page_Up and Page_Down do
    // the same as Tab with Control, but Shift turns them off instead of reversing them.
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
        // The flags print as 0 or 1, so a failure for Control and Shift with t reads "t110".
        EXPECT_EQ(browser::shortcut_action({.key = c.key, .control = c.control, .shift = c.shift, .alt = c.alt}),
                  c.action)
            << c.key << c.control << c.shift << c.alt;
    }
}

TEST_F(PageListeners, TellTheWindowOfTheTabWhichShortcutWasPressed) {
    const auto id = open_tab();
    EXPECT_TRUE(pages.handle_key({.label = tab_page_label(id), .key = "t", .control = true, .shift = true}));
    // No tab has the id 999, but the label is still that of a tab page. The key is taken, and the
    // main window is told.
    EXPECT_TRUE(pages.handle_key({.label = tab_page_label(999), .key = "w", .control = true}));
    // A false result leaves the key to the page, here so that copying still works.
    EXPECT_FALSE(pages.handle_key({.label = tab_page_label(id), .key = "c", .control = true}));
    // A popup is not a tab, so even a shortcut of the browser passes it by.
    EXPECT_FALSE(pages.handle_key({.label = "tavik-popup-1", .key = "w", .control = true}));
    // The list is exact: the two keys that were not taken must send nothing.
    EXPECT_THAT(
        payloads_of(sent.get(), "browser://shortcut"),
        ElementsAre(json(R"({"window":"main","action":"reopen"})"), json(R"({"window":"main","action":"close"})")));
}

TEST_F(PageListeners, PassANewIconOnWithItsTabAndPage) {
    const auto id = open_tab();
    std::vector<std::pair<TabId, std::string>> icons;
    // The address passed on is that of the page, as the event gave it.
    browser.page_events().page_icon_changed.connect([&](TabId tab, std::string url) { icons.emplace_back(tab, url); });
    fire(id, Kind::IconChanged, {.url = "https://example.test/"});
    EXPECT_THAT(icons, ElementsAre(std::pair{id, std::string("https://example.test/")}));
}

TEST_F(PageListeners, CloseTheTabOrThePopupThatAsksToClose) {
    const auto id = open_tab();
    fire(id, Kind::CloseRequested);
    // Closing may finish after `fire` returns, so this polls until both the record and the page
    // are gone.
    EXPECT_TRUE(eventually([&] { return !has_tab(id) && !pages.has_page(tab_page_label(id)); }));
    EXPECT_THAT(pages.closed, ElementsAre(tab_page_label(id)));

    // A popup has no tab record. Its request ends as a close action on the popup's window.
    pages.fire({.label = "tavik-popup-4", .kind = Kind::CloseRequested});
    EXPECT_THAT(pages.popup_actions,
                ElementsAre(std::pair{std::string("tavik-popup-4"), platform::WindowAction::Close}));
}

TEST_F(PageListeners, LetOnlyTheShownActivePageFillTheScreen) {
    const auto behind = open_tab(false);
    const auto active = open_tab();
    // Being the active tab is not enough: the window must also show its page area.
    fire(active, Kind::FullscreenEntered);
    EXPECT_EQ(fullscreen_tab(), std::nullopt) << "the window's page area is not shown";

    show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
    fire(behind, Kind::FullscreenEntered);
    EXPECT_EQ(fullscreen_tab(), std::nullopt);
    fire(active, Kind::FullscreenEntered);
    EXPECT_EQ(fullscreen_tab(), active);
    // One entry for each of the two refused requests, in order. A refused page has to be told, or
    // it would go on believing that it fills the screen. The granted request adds nothing.
    EXPECT_THAT(pages.actions, ElementsAre(std::pair{tab_page_label(active), std::string("leave_fullscreen")},
                                           std::pair{tab_page_label(behind), std::string("leave_fullscreen")}));

    // There are two ways out: first the page reports that it has left, then below the browser ends
    // it. Both clear the window's fullscreen tab, and the second also has to tell the page.
    fire(active, Kind::FullscreenLeft);
    EXPECT_EQ(fullscreen_tab(), std::nullopt);
    fire(active, Kind::FullscreenEntered);
    browser.focus().exit_page_fullscreen(active);
    EXPECT_EQ(fullscreen_tab(), std::nullopt);
    EXPECT_EQ(pages.actions.back(), (std::pair{tab_page_label(active), std::string("leave_fullscreen")}));
}

TEST_F(PageListeners, KeepTheWindowFullscreenWhileItsOwnPageAsksForIt) {
    using platform::WindowAction;
    // The window logs other actions too, so only the fullscreen ones are picked out. The log isn't
    // cleared between the parts of this test, so each check includes the earlier entries.
    const auto window_actions = [&] {
        std::vector<WindowAction> fullscreen;
        for (auto action : windows.window("main").actions) {
            if (action == WindowAction::Fullscreen || action == WindowAction::LeaveFullscreen)
                fullscreen.push_back(action);
        }
        return fullscreen;
    };
    show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
    const auto video = open_tab();

    // Without the interface's wish, a video leaving fullscreen takes the window back to normal.
    fire(video, Kind::FullscreenEntered);
    // The log gains only the leaving here, and no Fullscreen entry for the page's own entering.
    browser.focus().exit_page_fullscreen(video);
    EXPECT_THAT(window_actions(), ElementsAre(WindowAction::LeaveFullscreen));

    // From here on the interface itself wants fullscreen. The command accounts for one Fullscreen
    // entry, and the page's entering and leaving adds a second one instead of a LeaveFullscreen.
    commands.call("browser_set_fullscreen", {{"on", true}});
    fire(video, Kind::FullscreenEntered);
    fire(video, Kind::FullscreenLeft);
    EXPECT_THAT(window_actions(),
                ElementsAre(WindowAction::LeaveFullscreen, WindowAction::Fullscreen, WindowAction::Fullscreen))
        << "the window stays fullscreen when the page leaves it";

    fire(video, Kind::FullscreenEntered);
    // Withdrawing the wish also ends the fullscreen of the page, which would otherwise stay
    // recorded in a window of normal size.
    commands.call("browser_set_fullscreen", {{"on", false}});
    EXPECT_EQ(fullscreen_tab(), std::nullopt) << "the page leaves fullscreen with the window";
    EXPECT_EQ(window_actions().back(), WindowAction::LeaveFullscreen);
    EXPECT_THAT(commands.failure("browser_set_fullscreen", {{"on", true}}, "approval-1"),
                HasSubstr("窗口 approval-1 不能操作内置浏览器"));
}

TEST_F(PageListeners, GiveTheKeyboardToTheActivePageAndBackToTheWindowWhenItHides) {
    show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
    const auto first = open_tab();
    const auto second = open_tab(false);
    // Opening the tabs may have moved the keyboard already, so the log starts afresh.
    pages.focused.clear();
    fire(first, Kind::Focused);
    // The reaction to a focus event may still be waiting in the pool. Without this, an empty log
    // would prove nothing.
    pool.wait_idle();
    EXPECT_THAT(pages.focused, IsEmpty()) << "the page that took the keyboard is the one that should have it";

    // Switches tabs in the record alone, so that the focus call below is the only thing that moves
    // the keyboard.
    browser.registry().lock()->find_strip("main", "default")->active = second;
    // The target is worked out anew for each call, after the registry has changed, so it follows
    // the current active tab and whether the area is shown.
    browser.focus().focus_active_tab("main", browser.focus().focus_target("main"), second);
    EXPECT_THAT(pages.focused, ElementsAre(tab_page_label(second)));

    // Hidden: the window's own page takes the keyboard, and the page gets it back once it shows again.
    browser.registry().lock()->find_window("main")->shown = false;
    browser.focus().focus_active_tab("main", browser.focus().focus_target("main"), second);
    show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
    browser.focus().focus_active_tab("main", browser.focus().focus_target("main"), second);
    // The full history: the second tab when it became active, the window's page while hidden, then
    // the second tab again.
    EXPECT_THAT(pages.focused, ElementsAre(tab_page_label(second), "main", tab_page_label(second)));

    // A page that takes the keyboard behind the active one gives it back.
    fire(first, Kind::Focused);
    pool.wait_idle();
    EXPECT_EQ(pages.focused.back(), tab_page_label(second));
}

TEST_F(PageListeners, MoveTheKeyboardAtTheWindowsRequest) {
    show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
    const auto id = open_tab();
    // Leaves only the moves that the commands below ask for.
    pages.focused.clear();
    commands.call("browser_focus_shell");
    commands.call("browser_focus_page");
    EXPECT_THAT(pages.focused, ElementsAre("main", tab_page_label(id)));
    // The refused window must also leave the keyboard where it is, which the exact list at the end
    // confirms.
    EXPECT_THAT(commands.failure("browser_focus_page", Json::object(), "approval-1"),
                AllOf(StartsWith("PERMISSION_DENIED"), HasSubstr("窗口 approval-1 不能操作内置浏览器")));

    // A crashed page gives the keyboard back to the window's own page, and can't take it again.
    fire(id, Kind::Crashed);
    commands.call("browser_focus_page");
    // The crash and the command after it add a single entry together, so the request for the dead
    // page had no effect.
    EXPECT_THAT(pages.focused, ElementsAre("main", tab_page_label(id), "main"));
}

}  // namespace
}  // namespace tavik::test
