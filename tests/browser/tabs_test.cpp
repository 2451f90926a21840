/*
 * Runs the browser's tab commands by name, as a window would, and checks what they leave behind. A
 * command goes through the harness's table and changes the registry. The tests then read the
 * result from the snapshot command, from the registry's records, from the emitted events and from
 * the fake pages and windows, which record what they were asked to do. Tabs and groups draw ids
 * from one counter that starts at 1 for each test, so literal ids such as 4 depend on the order of
 * the calls before them. Some states, such as a crash, are written straight into a record under
 * the registry's lock. The address bar's parsing is tested apart, as a plain function with no
 * browser.
 */
#include "browser/tabs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/browser_fixture.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using browser::TabId;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets a fresh fixture, so ids, closed tabs and recorded pages never carry over from one
// test to the next.
class Tabs : public BrowserTest {
protected:
    // Passing no address is what makes the tab blank: it gets an id and a place in the strip but
    // no page until it navigates.
    TabId open_blank() { return commands.call("browser_tab_new").get<TabId>(); }
};

// The comparison takes in the whole snapshot, so a field added to it or renamed fails here first.
// The main window is listed although it has no tabs.
TEST_F(Tabs, AFreshBrowserShowsOneEmptyMainWindow) {
    EXPECT_EQ(snapshot(), json(R"({"tabs":[],"current_env":"default","active":null,"incognito":false,
        "closed_count":0,"temp_envs":[],"groups":[],"windows":[{"label":"main","env":"default","active":null,
        "closed_count":0}]})"));
}

// Follows the ids 1, 2 and 3 through a normal tab, a blank one and one opened in the background,
// then checks that refused calls add nothing to the strip.
TEST_F(Tabs, OpensTabsFromTheAddressBarAndAPageOnlyForAnAddress) {
    EXPECT_EQ(open("https://one.test/"), 1u);
    EXPECT_EQ(page(1)->loads, std::vector<std::string>{"https://one.test/"});
    const auto blank = open_blank();
    EXPECT_FALSE(page(blank));
    EXPECT_TRUE(tab(blank).blank);
    auto shown = snapshot();
    EXPECT_EQ(shown["active"], blank);
    EXPECT_EQ(shown["tabs"][0]["loading"], true);
    EXPECT_EQ(shown["tabs"][0]["site"], "one.test") << "for the address bar";
    EXPECT_EQ(shown["tabs"][1]["site"], "");
    // The event carries the full snapshot rather than a difference, so a listener can replace its
    // state with the payload.
    EXPECT_EQ(events_named("browser://tabs-changed").back().payload, shown);

    // With activate false the tab still takes the next id, 3, but the blank tab stays active.
    EXPECT_EQ(commands.call("browser_tab_new", {{"url", "https://bg.test/"}, {"activate", false}}), 3);
    EXPECT_EQ(snapshot()["active"], blank);

    EXPECT_THAT(commands.failure("browser_tab_new", {{"url", "not a url"}}), ::testing::StartsWith("INVALID_INPUT: "));
    // A window that the browser doesn't know would keep tabs that nobody sees.
    EXPECT_EQ(commands.failure("browser_tab_new", {}, "browser-7"), "NOT_FOUND: 未找到: 浏览器窗口 browser-7 不存在");
    // The first tab already had its profile opened. Clearing the list makes the next page ask for
    // it again and so meet the refusal.
    pages.refuse_profiles = true;
    pages.profiles.clear();
    EXPECT_THAT(commands.failure("browser_tab_new", {{"url", "https://refused.test/"}}),
                HasSubstr("引擎拒绝了这个配置"));
    // The tab whose page was refused is no longer in the strip, so a failed open leaves no tab
    // without a page behind.
    EXPECT_THAT(strip_ids(), ElementsAre(1, blank, 3));
}

// Covers two separate gates, the app lock and the label of the calling window. Each must answer
// before the command does any work.
TEST_F(Tabs, RefusesLockedAppsAndWindowsThatAreNotTheBrowsers) {
    app_lock.set(true);
    for (const auto* command : {"browser_tab_new", "browser_navigate", "browser_tab_reopen_closed"}) {
        EXPECT_EQ(commands.failure(command, {{"url", "https://x.test/"}}), "APP_LOCKED: Tavik 已锁定，请先在主窗口解锁")
            << command;
    }
    // The lock has to be lifted first, or the calls below could end at the lock and never show the
    // check on the window.
    app_lock.set(false);
    for (const auto* command : {"browser_tab_new", "browser_set_bounds", "browser_hide", "browser_history"}) {
        // One set of arguments serves all four commands: rect is for the bounds and action for the
        // history, so that a missing argument isn't what gets refused.
        EXPECT_EQ(commands.failure(command, {{"rect", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}}, {"action", "back"}},
                                   "credential-viewer"),
                  "PERMISSION_DENIED: 窗口 credential-viewer 不能操作内置浏览器")
            << command;
    }
    EXPECT_TRUE(strip_ids().empty());
}

// With tabs 1, 2 and 3 open and 2 active, closing 2 makes its right neighbour 3 active. Reopening
// brings the address back under a new id.
TEST_F(Tabs, ClosingHandsOverTheActiveTabAndRemembersThePage) {
    const auto first = open("https://one.test/");
    const auto second = open("https://two.test/");
    const auto third = open("https://three.test/");
    commands.call("browser_tab_activate", {{"id", second}});
    commands.call("browser_tab_close", {{"id", second}});
    EXPECT_FALSE(page(second));
    EXPECT_EQ(pages.closed, std::vector<std::string>{"tavik-browser-2"});
    auto shown = snapshot();
    EXPECT_EQ(shown["active"], third);
    EXPECT_EQ(shown["closed_count"], 1);

    // Closing an id that no tab has is not an error, and it still sends one change event.
    const auto before = tabs_changed();
    commands.call("browser_tab_close", {{"id", 99}});
    EXPECT_EQ(tabs_changed(), before + 1);

    // The reopened tab gets id 4, not its old 2, but returns to its old place between 1 and 3 and
    // becomes active.
    EXPECT_EQ(commands.call("browser_tab_reopen_closed"), 4);
    EXPECT_THAT(strip_ids(), ElementsAre(first, 4, third));
    EXPECT_EQ(tab(4).url, "https://two.test/");
    EXPECT_EQ(snapshot()["active"], 4);
    // The one remembered tab has been used up, so a further reopen returns null instead of
    // failing.
    EXPECT_EQ(commands.call("browser_tab_reopen_closed"), nullptr);
}

TEST_F(Tabs, TheLastTabOfADetachedWindowOrATemporaryEnvironmentClosesIt) {
    add_window("browser-1");
    const auto detached = open("https://away.test/", "browser-1");
    // This entry stands for data kept beside the tab under its id. It must go with the tab, or the
    // table would keep entries for ids that no longer exist.
    browser.registry().lock()->tab_side_table[detached] = {.index = 3};
    commands.call("browser_tab_close", {{"id", detached}});
    EXPECT_TRUE(browser.registry().lock()->tab_side_table.empty());
    EXPECT_FALSE(windows.exists("browser-1"));
    EXPECT_EQ(snapshot()["windows"].size(), 1u);

    {
        // The braces release the registry before the commands below, which need it themselves.
        auto state = browser.registry().lock();
        state->temp_envs.push_back({"temp-1", "临时环境 1"});
        state->windows.front().env = "temp-1";
    }
    const auto temporary = open("https://temp.test/");
    const auto other = open_blank();
    commands.call("browser_tab_close", {{"id", other}});
    // One tab is still left in the temporary environment, so it stays. It goes only with the close
    // that follows.
    EXPECT_EQ(snapshot()["temp_envs"].size(), 1u);
    commands.call("browser_tab_close", {{"id", temporary}});
    EXPECT_EQ(snapshot()["temp_envs"], Json::array());
}

// Traces env and last_env through default, work, temp-1 and back to default. Leaving default sets
// last_env to default and leaving work sets it to work, but leaving temp-1 keeps work: a temporary
// environment is never remembered as the last one.
TEST_F(Tabs, ActivatingSwitchesTheWindowsEnvironmentAndWakesASleepingTab) {
    // Crashed tabs get no page when activated, so these only switch the window.
    const auto crashed_in = [&](const std::string& env) {
        const auto id =
            add_tab({.env = env, .url = fmt::format("https://{}.test/", env), .page = Page::asleep, .active = false});
        browser.registry().lock()->find_tab(id)->crashed = "网页进程被杀";
        return id;
    };
    // Returns a copy of the entry, so the registry is locked only while the copy is made and each
    // call sees the current state.
    const auto window = [&] { return browser.registry().lock()->windows.front(); };
    const auto work = crashed_in("work");
    commands.call("browser_tab_activate", {{"id", work}});
    EXPECT_EQ(window().env, "work");
    EXPECT_EQ(window().last_env, "default");
    EXPECT_FALSE(page(work));
    EXPECT_EQ(snapshot()["active"], work);
    commands.call("browser_tab_activate", {{"id", crashed_in("temp-1")}});
    EXPECT_EQ(window().last_env, "work");
    commands.call("browser_tab_activate", {{"id", crashed_in("default")}});
    EXPECT_EQ(window().env, "default");
    EXPECT_EQ(window().last_env, "work");

    const auto asleep = add_tab({.url = "https://asleep.test/", .page = Page::asleep, .active = false});
    commands.call("browser_tab_activate", {{"id", asleep}});
    EXPECT_EQ(page(asleep)->loads, std::vector<std::string>{"https://asleep.test/"});
    EXPECT_FALSE(tab(asleep).asleep);
    EXPECT_TRUE(tab(asleep).loading);

    // When the page can't be made, the tab goes back to asleep and not loading, so that it can be
    // woken again, yet it stays the window's active tab.
    const auto refused = add_tab({.url = "https://refused.test/", .page = Page::asleep, .active = false});
    pages.refuse_profiles = true;
    pages.profiles.clear();
    EXPECT_THAT(commands.failure("browser_tab_activate", {{"id", refused}}), HasSubstr("引擎拒绝了这个配置"));
    EXPECT_TRUE(tab(refused).asleep);
    EXPECT_FALSE(tab(refused).loading);
    EXPECT_EQ(browser.registry().lock()->window_active_tab("main"), refused);

    EXPECT_EQ(commands.failure("browser_tab_activate", {{"id", 99}}), "NOT_FOUND: 未找到: 标签页不存在");
}

TEST_F(Tabs, ATabWhosePageAnotherCallMadeMeanwhileWakesIntoItInsteadOfFailing) {
    // A second click, or a navigation, made the page while this activation still saw the tab asleep.
    const auto asleep = add_tab({.url = "https://asleep.test/", .page = Page::asleep, .active = false});
    // Makes the page behind the record's back: the record still says asleep and nothing has been
    // loaded. The activation must then take this page and load the address into it, which is why a
    // single creation and a single load are expected.
    must(pages.open_profile({.env = "default"}));
    must(browser.tabs().open(asleep)->open_page({.window = "main", .env = "default"}));

    commands.call("browser_tab_activate", {{"id", asleep}});
    EXPECT_FALSE(tab(asleep).asleep);
    EXPECT_EQ(pages.created, std::vector<std::string>{browser::tab_page_label(asleep)});
    EXPECT_EQ(page(asleep)->loads, std::vector<std::string>{"https://asleep.test/"});
}

// The window is brought forward by keeping it on top and at once letting go, so the two counts
// must match. A window left on top would cover all others.
TEST_F(Tabs, ActivatingATabOfAnotherWindowBringsThatWindowForward) {
    add_window("browser-1");
    const auto away = open("https://away.test/", "browser-1");
    windows.perform("browser-1", platform::WindowAction::Minimize);
    commands.call("browser_tab_activate", {{"id", away}});
    EXPECT_FALSE(windows.window("browser-1").state.minimized);
    EXPECT_EQ(windows.times("browser-1", platform::WindowAction::KeepOnTop), 1u);
    EXPECT_EQ(windows.times("browser-1", platform::WindowAction::StopKeepingOnTop), 1u);
    // Called from the tab's own window, the activation has nothing to bring forward, so the count
    // stays at 1.
    commands.call("browser_tab_activate", {{"id", away}}, "browser-1");
    EXPECT_EQ(windows.times("browser-1", platform::WindowAction::KeepOnTop), 1u);
}

TEST_F(Tabs, GroupsTabsAndChecksWhatTheGroupIsGiven) {
    const auto a = open("https://a.test/");
    const auto b = open("https://b.test/");
    // A null group asks for a new one and returns its id, here 3 after the tabs 1 and 2. Passing
    // that id for the second tab joins the same group.
    const auto group = commands.call("browser_tab_group", {{"id", a}, {"group", nullptr}}).get<TabId>();
    EXPECT_EQ(group, 3u);
    EXPECT_EQ(commands.call("browser_tab_group", {{"id", b}, {"group", group}}), group);
    EXPECT_EQ(snapshot()["groups"], json(R"([{"id":3,"env":"default","window":"main","title":"","color":"grey",
        "collapsed":false}])"));

    commands.call("browser_tab_pin", {{"id", b}, {"pinned", true}});
    // The refused grouping still sends one change event, as the close of an unknown tab does.
    const auto before = tabs_changed();
    EXPECT_EQ(commands.failure("browser_tab_group", {{"id", b}}), "INVALID_INPUT: 参数无效: 固定的标签不能分组");
    EXPECT_EQ(tabs_changed(), before + 1);
    EXPECT_EQ(commands.failure("browser_tab_group", {{"id", 99}}), "NOT_FOUND: 未找到: 标签页不存在");

    // Group 77 doesn't exist either, yet the error names the colour: the colour is checked before
    // the group is looked up.
    EXPECT_EQ(commands.failure("browser_group_update", {{"group", 77}, {"color", "Blue"}}),
              "INVALID_INPUT: 参数无效: 不认识的分组颜色：Blue");
    EXPECT_EQ(commands.failure("browser_group_update", {{"group", 77}, {"title", "x"}}),
              "NOT_FOUND: 未找到: 标签分组不存在");
    // The title is trimmed before it is cut to 40 characters. Two spaces, 30 a and 20 b become 30
    // a and 10 b; cutting first would leave only 8 b.
    const std::string title = "  " + std::string(30, 'a') + std::string(20, 'b');
    commands.call("browser_group_update", {{"group", group}, {"title", title}, {"color", "cyan"}});
    const auto updated = snapshot()["groups"][0];
    EXPECT_EQ(updated["title"], std::string(30, 'a') + std::string(10, 'b'));
    EXPECT_EQ(updated["color"], "cyan");

    commands.call("browser_group_dissolve", {{"group", group}});
    EXPECT_EQ(snapshot()["groups"], Json::array());
}

// A collapsed group must not hide the active tab, so the tab next to the group takes over and,
// being asleep, is woken with a page.
TEST_F(Tabs, CollapsingTheActiveTabsGroupHandsTheActiveTabToItsNeighbour) {
    const auto a = open("https://a.test/");
    const auto b = open("https://b.test/");
    const auto neighbour = add_tab({.url = "https://neighbour.test/", .page = Page::asleep, .active = false});
    const auto group = commands.call("browser_tab_group", {{"id", a}}).get<TabId>();
    commands.call("browser_tab_group", {{"id", b}, {"group", group}});
    commands.call("browser_tab_activate", {{"id", b}});

    commands.call("browser_group_collapse", {{"group", group}, {"collapsed", true}});
    auto shown = snapshot();
    EXPECT_EQ(shown["active"], neighbour);
    EXPECT_EQ(shown["groups"][0]["collapsed"], true);
    EXPECT_EQ(page(neighbour)->loads, std::vector<std::string>{"https://neighbour.test/"});

    // The new tab goes in at the end of the group, before the neighbour, and opens the collapsed
    // group again because it becomes active.
    const auto added = commands.call("browser_group_new_tab", {{"group", group}}).get<TabId>();
    EXPECT_THAT(strip_ids(), ElementsAre(a, b, added, neighbour));
    shown = snapshot();
    EXPECT_EQ(shown["active"], added);
    EXPECT_EQ(shown["tabs"][2]["group"], group);
    EXPECT_EQ(shown["tabs"][2]["blank"], true);
    EXPECT_EQ(shown["groups"][0]["collapsed"], false);

    EXPECT_EQ(commands.failure("browser_group_collapse", {{"group", 77}, {"collapsed", true}}),
              "NOT_FOUND: 未找到: 标签分组不存在");
    commands.call("browser_group_close", {{"group", group}});
    EXPECT_THAT(strip_ids(), ElementsAre(neighbour));
    // Three tabs closed but only two are counted: the blank one had no address to reopen.
    EXPECT_EQ(snapshot()["closed_count"], 2);
}

TEST_F(Tabs, DuplicatesATabRightAfterItself) {
    const auto source = open("https://source.test/");
    open("https://last.test/");
    const auto copy = commands.call("browser_tab_duplicate", {{"id", source}}).get<TabId>();
    // The ids are 1, 3 and 2 from left to right: the copy is the newest tab but stands beside its
    // source, not at the end of the strip.
    EXPECT_THAT(strip_ids(), ElementsAre(source, copy, 2));
    EXPECT_EQ(page(copy)->loads, std::vector<std::string>{"https://source.test/"});

    const auto blank = open_blank();
    const auto blank_copy = commands.call("browser_tab_duplicate", {{"id", blank}}).get<TabId>();
    EXPECT_THAT(strip_ids(), ElementsAre(source, copy, 2, blank, blank_copy));
    EXPECT_TRUE(tab(blank_copy).blank);
    EXPECT_EQ(commands.failure("browser_tab_duplicate", {{"id", 99}}), "NOT_FOUND: 未找到: 标签页不存在");
}

// With no tab open the command makes one. Otherwise it empties the active tab in place, keeping
// its id and position.
TEST_F(Tabs, TheNewTabPageTakesTheActiveTabsPlace) {
    commands.call("browser_show_new_tab_page");
    EXPECT_TRUE(tab(1).blank);
    const auto shown = open("https://shown.test/");
    {
        auto state = browser.registry().lock();
        auto* record = state->find_tab(shown);
        record->title = "Shown";
        // These flags are set by hand to tell apart what belongs to the tab from what belongs to
        // the page. Muted survives the change; audible and can_go_back go with the page.
        record->muted = record->audible = record->can_go_back = true;
    }
    commands.call("browser_show_new_tab_page");
    const auto after = tab(shown);
    EXPECT_TRUE(after.blank);
    EXPECT_EQ(after.url, "");
    EXPECT_EQ(after.title, "");
    EXPECT_TRUE(after.muted);
    EXPECT_FALSE(after.audible || after.can_go_back);
    EXPECT_FALSE(page(shown));
    EXPECT_THAT(strip_ids(), ElementsAre(1, shown));
}

TEST_F(Tabs, MutesPagesAndForgetsAnUnresponsiveMark) {
    const auto id = open("https://loud.test/");
    commands.call("browser_tab_mute", {{"id", id}, {"muted", true}});
    EXPECT_TRUE(page(id)->muted);
    EXPECT_TRUE(snapshot()["tabs"][0]["muted"]);
    EXPECT_EQ(commands.failure("browser_tab_mute", {{"id", 99}, {"muted", true}}), "NOT_FOUND: 未找到: 标签页不存在");

    browser.registry().lock()->find_tab(id)->unresponsive = true;
    const auto before = tabs_changed();
    commands.call("browser_tab_dismiss_unresponsive", {{"id", id}});
    commands.call("browser_tab_dismiss_unresponsive", {{"id", id}});
    EXPECT_EQ(commands.call("browser_tab_dismiss_unresponsive", {{"id", 99}}), nullptr);
    // Three calls give one event: the first clears the mark, the second finds it already cleared,
    // and the unknown id is ignored without an error.
    EXPECT_EQ(tabs_changed(), before + 1);
    EXPECT_FALSE(tab(id).unresponsive);
}

// Covers a window with no tabs, a tab with a page, a blank tab and a crashed one. Only the second
// loads into the page it already has.
TEST_F(Tabs, NavigatesTheActiveTabAndGivesAPageToATabThatHasNone) {
    commands.call("browser_navigate", {{"url", "example.com/a"}});
    EXPECT_EQ(page(1)->loads, std::vector<std::string>{"https://example.com/a"});
    commands.call("browser_navigate", {{"url", "  hello world "}});
    EXPECT_EQ(page(1)->loads.back(), "https://www.bing.com/search?q=hello%20world");
    EXPECT_EQ(tab(1).url, "https://www.bing.com/search?q=hello%20world");

    // The spaces around the stored name are deliberate: the setting is trimmed before it picks the
    // engine.
    ASSERT_TRUE(vault->settings.set("browser.search_engine", " duckduckgo "));
    const auto blank = open_blank();
    commands.call("browser_navigate", {{"url", "c++"}});
    EXPECT_EQ(page(blank)->loads, std::vector<std::string>{"https://duckduckgo.com/?q=c%2B%2B"});
    EXPECT_FALSE(tab(blank).blank);

    browser.registry().lock()->find_tab(blank)->crashed = "被杀";
    commands.call("browser_navigate", {{"url", "http://127.0.0.1:8080/"}});
    // The list holds only the new address, without the earlier search, which shows that the
    // crashed page was replaced and not reused.
    EXPECT_EQ(page(blank)->loads, std::vector<std::string>{"http://127.0.0.1:8080/"});
    EXPECT_EQ(tab(blank).crashed, std::nullopt);

    EXPECT_EQ(commands.failure("browser_navigate", {{"url", "javascript:alert(1)"}}),
              "INVALID_INPUT: 参数无效: 标签页只打开 http 和 https 网址");
}

TEST(AddressBar, OpensAddressesAndSearchesForEverythingElse) {
    struct Case {
        const char* typed;
        const char* engine;
        const char* opened;
    };
    const std::vector<Case> cases{
        {"https://example.com/a?b=1", "", "https://example.com/a?b=1"},
        {"HTTP://Example.COM", "", "http://example.com/"},
        {"example.com", "", "https://example.com/"},
        {"sub.example.co.uk/path", "", "https://sub.example.co.uk/path"},
        {"localhost:5173", "", "http://localhost:5173/"},
        {"10.0.0.1", "", "http://10.0.0.1/"},
        {"[::1]:8080/x", "", "http://[::1]:8080/x"},
        {"about:blank", "", "about:blank"},
        {"tavik", "", "https://www.bing.com/search?q=tavik"},
        {"what is tavik?", "google", "https://www.google.com/search?q=what%20is%20tavik%3F"},
        {"天气", "baidu", "https://www.baidu.com/s?wd=%E5%A4%A9%E6%B0%94"},
        {"node.js", "", "https://node.js/"},
        {"tips", "Google", "https://www.bing.com/search?q=tips"},
        {"3.14", "", "https://www.bing.com/search?q=3.14"},
        {"192.168.1.1:8080", "", "http://192.168.1.1:8080/"},
        {"user@mail.test", "", "https://www.bing.com/search?q=user%40mail.test"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(browser::address_for_typed(test.typed, test.engine), test.opened) << test.typed;
    }
    // Text with a scheme that tabs don't open gives no address at all. It must not turn into a
    // search either, which would send a local path or a script to the search engine.
    for (const auto* refused : {"javascript:alert(1)", "data:text/html,<b>x</b>", "file:///etc/passwd",
                                "tavik://app/index.html", "ftp://files.test/"}) {
        EXPECT_FALSE(browser::address_for_typed(refused, "")) << refused;
    }
    EXPECT_FALSE(browser::address_for_typed("   ", ""));
}

TEST_F(Tabs, RecoversACrashedTabAndReloadRebuildsAStuckOne) {
    const auto id = open("https://crash.test/");
    // Only the record is marked here and the fake page still exists, so the recovery has to close
    // it before making another under the same label.
    browser.registry().lock()->find_tab(id)->crashed = "网页进程被杀";
    commands.call("browser_tab_recover", {{"id", id}});
    EXPECT_EQ(pages.closed, std::vector<std::string>{"tavik-browser-1"});
    EXPECT_EQ(pages.created, (std::vector<std::string>{"tavik-browser-1", "tavik-browser-1"}));
    EXPECT_EQ(tab(id).crashed, std::nullopt);
    EXPECT_EQ(commands.failure("browser_tab_recover", {{"id", 99}}), "NOT_FOUND: 未找到: 标签页不存在");

    commands.call("browser_history", {{"action", "reload"}});
    commands.call("browser_history", {{"action", "back"}});
    EXPECT_EQ(pages.actions, (std::vector<std::pair<std::string, std::string>>{{"tavik-browser-1", "reload"},
                                                                               {"tavik-browser-1", "back"}}));
    // A page that doesn't respond can't be trusted to carry out a reload, so the same command now
    // builds a new page. The list of actions therefore stays at two.
    browser.registry().lock()->find_tab(id)->unresponsive = true;
    commands.call("browser_history", {{"action", "reload"}});
    // The new page may be made after the command has returned, so the test waits for the third
    // creation.
    EXPECT_TRUE(eventually([&] {
        // The list may be growing on another thread while it is read here, so the fake's own mutex
        // guards the read.
        std::lock_guard lock(pages.mutex_);
        return pages.created.size() == 3;
    }));
    EXPECT_FALSE(tab(id).unresponsive);
    EXPECT_EQ(pages.actions.size(), 2u);
    EXPECT_EQ(commands.failure("browser_history", {{"action", "Reload"}}),
              "INVALID_INPUT: 参数无效: 未知的浏览器动作: Reload");
}

// The command is called once, yet it reaches the tabs of both windows. The detached window goes
// with its last tab, while the main one is left empty.
TEST_F(Tabs, CloseAllClosesEveryTabAndEveryDetachedWindow) {
    add_window("browser-1");
    open("https://away.test/", "browser-1");
    open("https://one.test/");
    open_blank();
    commands.call("browser_close_all");
    EXPECT_EQ(snapshot()["tabs"], Json::array());
    EXPECT_FALSE(windows.exists("browser-1"));
    EXPECT_TRUE(pages.pages.empty());
}

TEST_F(Tabs, ASessionSaveWaitsAndTakesEveryChangeMadeMeanwhile) {
    browser.session().restore();
    open("https://one.test/");
    open("https://two.test/");
    open("https://three.test/");
    // An early look may find nothing stored, or a session with fewer tabs. Both count as not yet,
    // and the wait goes on until all three are in.
    EXPECT_TRUE(eventually([&] {
        const auto stored = vault->settings.get_or("browser.session", "");
        if (stored.empty()) return false;
        const auto session = from_json<browser::SavedSession>(json(stored));
        // The order of the checks matters: the session must have been read and hold an environment
        // before the first one is indexed.
        return session && !session->envs.empty() && session->envs[0].tabs.size() == 3;
    }));
}

}  // namespace
}  // namespace tavik::test
