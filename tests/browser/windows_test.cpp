#include "browser/windows.h"

#include <gmock/gmock.h>

#include "browser/browser_fixture.h"
#include "support/eventually.h"

namespace tavik::browser {
namespace {

using platform::WindowAction;
using platform::WindowEvent;
using test::BrowserTest;
using ::testing::ElementsAre;

TEST(NewWindowPlacement, CascadesFromTheSourceOrStandsUnderThePointer) {
    const platform::WindowState source{.outer = {100, 100, 900, 600}, .inner = {900, 600}, .scale = 1.5};
    const platform::Monitor screen{.bounds = {0, 0, 1920, 1080}, .scale = 1};
    struct Case {
        const char* what;
        std::optional<platform::WindowState> source;
        bool at_cursor;
        std::optional<platform::Point> cursor;
        NewWindowPlacement expected;
    };
    const std::vector<Case> cases{
        {"cascaded by 32 scaled", source, false, std::nullopt, {platform::Point{148, 148}, {600, 400}}},
        {"at the pointer", source, true, platform::Point{1000, 500}, {platform::Point{820, 482}, {600, 400}}},
        {"no pointer known", source, true, std::nullopt, {std::nullopt, {600, 400}}},
        {"no source window", std::nullopt, false, std::nullopt, {std::nullopt, {1200, 800}}},
        {"moved to lie on the screen under the pointer",
         source,
         true,
         platform::Point{1900, 1070},
         {platform::Point{1920 - 600, 1080 - 400}, {600, 400}}},
        {"a screen-filling source leaves room around the window",
         platform::WindowState{.outer = {0, 0, 1920, 1080}, .inner = {1920, 1080}, .scale = 1},
         true,
         platform::Point{1000, 500},
         {platform::Point{1920 - 1728, 1080 - 972}, {1728, 972}}},
        {"far off every screen",
         std::nullopt,
         true,
         platform::Point{std::numeric_limits<int>::min(), 0},
         {platform::Point{std::numeric_limits<int32_t>::min(), -18}, {1200, 800}}},
    };
    for (const auto& [what, given, at_cursor, cursor, expected] : cases) {
        const auto placement = place_new_window(given, at_cursor, cursor, {screen});
        EXPECT_EQ(placement.corner, expected.corner) << what;
        EXPECT_EQ(placement.size, expected.size) << what;
    }
}

TEST(DropIndex, CountsTheTabsLeftOfThePointerInsideTheStripOnly) {
    // A frame of 1 px at the sides and 30 px of title bar above a client area of 1000 × 700.
    const platform::WindowState window{.outer = {100, 50, 1002, 731}, .inner = {1000, 700}, .scale = 1};
    const TabDropArea area{.rect = {0, 0, 600, 40}, .tabs = {{1, 100}, {2, 300}, {3, 500}}};
    EXPECT_EQ(drop_index(window, area, {101 + 350, 80 + 10}, 9), 2u);
    EXPECT_EQ(drop_index(window, area, {101 + 350, 80 + 10}, 1), 1u) << "the dragged tab doesn't count";
    EXPECT_EQ(drop_index(window, area, {101 + 50, 80 + 39}, 9), 0u);
    EXPECT_EQ(drop_index(window, area, {101 + 50, 80 + 41}, 9), std::nullopt) << "below the strip";
    EXPECT_EQ(drop_index(window, area, {90, 90}, 9), std::nullopt) << "left of the window";

    // A drag let go within a strip's height of the strip stays in it; further down, on the page, it doesn't.
    EXPECT_TRUE(near_strip(window, area, {101 + 50, 80 + 41}));
    EXPECT_TRUE(near_strip(window, area, {101 + 50, 80 - 30}));
    EXPECT_FALSE(near_strip(window, area, {101 + 50, 80 + 200}));
    EXPECT_FALSE(near_strip(window, area, {101 + 650, 80 + 10})) << "beside the strip, over the bar";
}

TEST(DropWindowStrips, HandsTheWindowsAddressesToMainsClosedListAndReturnsItsLivePages) {
    auto state = TabsState::initial();
    state.windows.push_back(new_window_entry("browser-1", "default"));
    auto& strip = state.tab_strip_entry("browser-1", "default");
    strip.tabs = {{.id = 1, .url = "https://live1.test/"},
                  {.id = 2, .url = "", .blank = true},
                  {.id = 3, .url = "https://live2.test/"}};
    strip.closed = {{.url = "https://closed1.test/", .index = 0}, {.url = "https://closed2.test/", .index = 1}};
    state.strips.front().closed.resize(18, {.url = "https://old.test/", .index = 0});

    EXPECT_THAT(drop_window_strips(state, "browser-1"), ElementsAre(1, 3));
    EXPECT_EQ(state.find_window("browser-1"), nullptr);
    EXPECT_EQ(state.find_strip("browser-1", "default"), nullptr);
    const auto& closed = state.find_strip("main", "default")->closed;
    ASSERT_EQ(closed.size(), closed_tabs_kept);
    std::vector<std::string> last;
    for (size_t i = closed.size() - 4; i < closed.size(); ++i) last.push_back(closed[i].url);
    EXPECT_THAT(last, ElementsAre("https://closed1.test/", "https://closed2.test/", "https://live1.test/",
                                  "https://live2.test/"));
    EXPECT_EQ(closed.back().index, no_position);
    EXPECT_TRUE(drop_window_strips(state, "main").empty());
    EXPECT_EQ(state.windows.size(), 1u);
}

TEST(ReturnIndex, GoesBeforeTheOldRightNeighbourElseAfterTheLeftOneElseToTheOldIndex) {
    auto state = TabsState::initial();
    state.strips.front().tabs = {{.id = 1}, {.id = 2}, {.id = 3}};
    state.windows.push_back(new_window_entry("browser-1", "default"));
    state.tab_strip_entry("browser-1", "default").tabs = {{.id = 9, .env = "default"}};
    struct Case {
        const char* what;
        ReturnSpot spot;
        std::optional<size_t> expected;
    };
    const std::vector<Case> cases{
        {"before B", {.prev_tab = 1, .next_tab = 3, .index = 0}, 2},
        {"B is gone: after A", {.prev_tab = 2, .next_tab = 77, .index = 0}, 2},
        {"both gone: the old index", {.prev_tab = 66, .next_tab = 77, .index = 1}, 1},
        {"the strip got shorter: its end", {.index = 9}, 3},
    };
    for (const auto& [what, spot, expected] : cases) {
        state.tab_side_table[9] = spot;
        EXPECT_EQ(return_index(state, 9), expected) << what;
    }
    state.tab_side_table.clear();
    EXPECT_EQ(return_index(state, 9), std::nullopt);
}

class DetachedWindows : public BrowserTest {
protected:
    std::string window_of(TabId id) { return browser.registry().lock()->tab_strip_of(id)->first; }
};

TEST_F(DetachedWindows, ATabMovesOutWithItsPageAndComesBackToItsSpotWhenTheWindowCloses) {
    const auto a = add_tab({.url = "https://a.test/", .page = Page::live});
    const auto moved = add_tab({.url = "https://moved.test/", .page = Page::live});
    const auto b = add_tab({.url = "https://b.test/", .page = Page::live});
    windows.move("main", {300, 200});

    EXPECT_EQ(commands.call("browser_tab_move_to_new_window", {{"id", moved}}), "browser-1");
    EXPECT_EQ(window_of(moved), "browser-1");
    EXPECT_EQ(platform.tab_pages.page(tab_page_label(moved))->options.window, "browser-1");
    const auto opened = windows.window("browser-1");
    EXPECT_EQ(opened.options.min_size, (platform::Size{min_window_width, min_window_height}));
    EXPECT_TRUE(opened.options.guard_close);
    EXPECT_EQ(opened.state.outer.x, 332) << "cascaded from main";
    EXPECT_TRUE(opened.state.visible);

    const auto second = add_tab({.window = "browser-1", .url = "https://second.test/", .page = Page::live});
    add_tab({.url = "https://c.test/", .page = Page::live});
    EXPECT_THAT(strip_ids("main", "default"), ElementsAre(a, b, 5));

    windows.close("browser-1");
    ASSERT_TRUE(test::eventually([&] { return !windows.exists("browser-1"); }));
    EXPECT_THAT(strip_ids("main", "default"), ElementsAre(a, moved, b, 5, second));
    EXPECT_EQ(browser.registry().lock()->find_strip("main", "default")->active, second)
        << "the tab that was active in the closed window";
    EXPECT_EQ(browser.registry().lock()->find_window("browser-1"), nullptr);
    EXPECT_TRUE(browser.registry().lock()->tab_side_table.empty());
    EXPECT_GE(windows.times("main", WindowAction::Focus), 1u);
}

TEST_F(DetachedWindows, LabelsCountOnThroughAFailedOpenAndTheTabStaysWhereItWas) {
    const auto first = add_tab({.url = "https://a.test/", .page = Page::live});
    const auto second = add_tab({.url = "https://b.test/", .page = Page::live});
    windows.open_failure.set("no display");
    EXPECT_THAT(commands.failure("browser_tab_move_to_new_window", {{"id", first}}),
                testing::StartsWith("INTERNAL: 打开新的浏览器窗口失败：no display"));
    EXPECT_EQ(window_of(first), "main");
    EXPECT_EQ(browser.registry().lock()->windows.size(), 1u);

    windows.open_failure.set(std::nullopt);
    EXPECT_EQ(commands.call("browser_tab_move_to_new_window", {{"id", second}}), "browser-2");
    EXPECT_EQ(commands.failure("browser_tab_move_to_new_window", {{"id", 99}}), "NOT_FOUND: 未找到: 标签页不存在");
}

TEST_F(DetachedWindows, TheOnlyTabOfADetachedWindowMovesTheWindowInstead) {
    const auto tab = add_tab({.url = "https://a.test/", .page = Page::live});
    add_tab({.url = "https://b.test/", .page = Page::live});
    ASSERT_EQ(commands.call("browser_tab_move_to_new_window", {{"id", tab}}), "browser-1");
    windows.perform("browser-1", WindowAction::Maximize);
    windows.cursor.set(platform::Point{1000, 500});

    EXPECT_EQ(commands.call("browser_tab_move_to_new_window", {{"id", tab}, {"atCursor", true}}), "browser-1");
    const auto window = windows.window("browser-1");
    EXPECT_FALSE(window.state.maximized);
    // Under the pointer, as far as the screen lets the whole window lie on it.
    const auto screen = windows.monitors().front().work_area;
    EXPECT_EQ(window.state.outer.x, std::min(820, screen.x + screen.width - window.state.outer.width));
    EXPECT_EQ(window.state.outer.y, std::min(482, screen.y + screen.height - window.state.outer.height));
    EXPECT_FALSE(windows.exists("browser-2"));
}

TEST_F(DetachedWindows, ATabOfAnotherEnvironmentIsRefusedButMainTakesAnyAndShowsItsEnvironment) {
    const auto work = add_tab({.env = "work", .url = "https://w.test/", .page = Page::live});
    add_tab({.env = "work", .url = "https://w2.test/", .page = Page::live});
    const auto other = add_tab({.url = "https://d.test/", .page = Page::live});
    add_tab({.url = "https://d2.test/", .page = Page::live});
    ASSERT_EQ(commands.call("browser_tab_move_to_new_window", {{"id", work}}), "browser-1");

    EXPECT_EQ(commands.failure("browser_tab_move_to_window", {{"id", other}, {"window", "browser-1"}}),
              "INVALID_INPUT: 参数无效: 这个标签属于别的浏览环境，不能放进这个窗口");
    EXPECT_EQ(commands.failure("browser_tab_move_to_window", {{"id", other}, {"window", "browser-7"}}),
              "NOT_FOUND: 未找到: 这个浏览器窗口已经关了");

    EXPECT_EQ(commands.call("browser_tab_move_to_window", {{"id", work}, {"window", "main"}, {"index", 0}}), nullptr);
    auto state = browser.registry().lock();
    EXPECT_EQ(state->windows.front().env, "work");
    EXPECT_EQ(state->windows.front().last_env, "default");
    EXPECT_EQ(state->find_strip("main", "work")->tabs.front().id, work);
    EXPECT_EQ(state->find_window("browser-1"), nullptr) << "the emptied window is gone";
}

TEST_F(DetachedWindows, APinnedTabArrivesPinnedAtThePinnedEdgeAndOutsideItsGroup) {
    const auto pinned = add_tab({.url = "https://p.test/", .page = Page::live});
    const auto grouped = add_tab({.url = "https://g.test/", .page = Page::live});
    {
        auto state = browser.registry().lock();
        auto& strip = *state->find_strip("main", "default");
        strip.tabs[0].pinned = true;
        strip.tabs[1].group = 50;
        strip.groups = {{.id = 50, .env = "default", .window = "main", .color = "red"}};
    }
    ASSERT_EQ(commands.call("browser_tab_move_to_new_window", {{"id", grouped}}), "browser-1");
    const auto other = add_tab({.window = "browser-1", .url = "https://o.test/", .page = Page::live});
    ASSERT_EQ(commands.call("browser_tab_move_to_window", {{"id", pinned}, {"window", "browser-1"}, {"index", 2}}),
              nullptr);
    EXPECT_THAT(strip_ids("browser-1", "default"), ElementsAre(pinned, grouped, other));
    auto state = browser.registry().lock();
    const auto* tab = state->find_tab(pinned);
    EXPECT_TRUE(tab->pinned);
    EXPECT_EQ(tab->window, "browser-1");
    EXPECT_EQ(state->find_tab(grouped)->group, std::nullopt);
}

TEST_F(DetachedWindows, AReturnThatFailsLeavesTheWindowOpenAndTellsIt) {
    const auto tab = add_tab({.url = "https://a.test/", .page = Page::live});
    add_tab({.url = "https://b.test/", .page = Page::live});
    ASSERT_EQ(commands.call("browser_tab_move_to_new_window", {{"id", tab}}), "browser-1");
    windows.close("main");
    ASSERT_FALSE(windows.exists("main"));

    windows.close("browser-1");
    ASSERT_TRUE(test::eventually([&] { return !events_named(std::string(return_error_event)).empty(); }));
    const auto event = events_named(std::string(return_error_event)).front();
    EXPECT_EQ(event.window, "browser-1");
    EXPECT_EQ(event.payload, "这个浏览器窗口已经关了");
    EXPECT_TRUE(windows.exists("browser-1"));
    EXPECT_FALSE(browser.registry().lock()->find_window("browser-1")->returning) << "a new close starts over";
}

TEST_F(DetachedWindows, RestoredWindowsOpenOnTheFirstFocusOfMainWithTheirPlaces) {
    ASSERT_TRUE(vault->settings.set(
        "browser.session",
        R"({"current":"default","envs":[],"windows":[{"tabs":{"id":"default","tabs":[{"url":"https://a.test/",)"
        R"("title":"A","pinned":false}]},"place":{"x":40,"y":60,"w":700,"h":500,"maximized":false}}]})"));
    browser.session().restore();
    EXPECT_FALSE(windows.exists("browser-1")) << "it waits for the main window";

    windows.perform("main", WindowAction::Focus);
    ASSERT_TRUE(test::eventually([&] { return windows.exists("browser-1"); }));
    const auto window = windows.window("browser-1");
    EXPECT_EQ(window.state.outer.x, 40);
    EXPECT_EQ(window.state.outer.y, 60);
    EXPECT_EQ(window.options.size, (platform::Size{700, 500}));

    windows.perform("browser-1", WindowAction::Destroy);
    windows.perform("main", WindowAction::Focus);
    pool.wait_idle();
    EXPECT_FALSE(windows.exists("browser-1")) << "only the first focus opens them";
}

TEST_F(DetachedWindows, AMovedDetachedWindowRecordsItsPlaceButNotWhileMinimised) {
    const auto tab = add_tab({.url = "https://a.test/", .page = Page::live});
    add_tab({.url = "https://b.test/", .page = Page::live});
    ASSERT_EQ(commands.call("browser_tab_move_to_new_window", {{"id", tab}}), "browser-1");
    const auto place = [&] { return browser.registry().lock()->find_window("browser-1")->place; };

    windows.move("browser-1", {210, 120});
    ASSERT_TRUE(place());
    EXPECT_EQ(place()->x, 210);
    EXPECT_EQ(place()->y, 120);
    windows.perform("browser-1", WindowAction::Minimize);
    windows.move("browser-1", {5, 5});
    EXPECT_EQ(place()->x, 210);
    windows.perform("browser-1", WindowAction::Unminimize);
    EXPECT_EQ(place()->x, 5);
    windows.perform("browser-1", WindowAction::Maximize);
    EXPECT_TRUE(place()->maximized);
    EXPECT_EQ(place()->x, 5) << "a maximised window keeps the place it goes back to";
}

TEST_F(DetachedWindows, ADragLetGoOverAnotherWindowsStripLandsThereBetweenTheTabsUnderThePointer) {
    const auto dragged = add_tab({.url = "https://dragged.test/", .page = Page::live});
    const auto out = add_tab({.url = "https://out.test/", .page = Page::live});
    add_tab({.url = "https://stays.test/", .page = Page::live});
    ASSERT_EQ(commands.call("browser_tab_move_to_new_window", {{"id", out}}), "browser-1");
    const auto second = add_tab({.window = "browser-1", .url = "https://second.test/", .page = Page::live});
    windows.move("browser-1", {0, 0});
    const auto frame = windows.window("browser-1").state.outer;
    browser.windows().set_drop_area("browser-1",
                                    TabDropArea{.rect = {0, 0, 400, 36}, .tabs = {{out, 100}, {second, 300}}});

    // Between the two tabs of browser-1's strip.
    windows.cursor.set(platform::Point{frame.x + 200, frame.y + 10});
    EXPECT_EQ(commands.call("browser_tab_finish_drag", {{"id", dragged}}), "browser-1");
    EXPECT_THAT(strip_ids("browser-1", "default"), ElementsAre(out, dragged, second));
    EXPECT_EQ(platform.tab_pages.page(tab_page_label(dragged))->options.window, "browser-1");
}

TEST_F(DetachedWindows, ADragLetGoOffItsStripOpensANewWindowUnderThePointerOnTheScreen) {
    const auto tab = add_tab({.url = "https://a.test/", .page = Page::live});
    add_tab({.url = "https://b.test/", .page = Page::live});
    // Main stands in the middle of the screen, from (260, 90) to (1660, 990).
    const auto main = windows.window("main").state.outer;
    browser.windows().set_drop_area("main", TabDropArea{.rect = {0, 0, 600, 36}, .tabs = {{tab, 100}}});
    for (const int y : {10, 36 + 30}) {
        windows.cursor.set(platform::Point{main.x + 100, main.y + y});
        EXPECT_EQ(commands.call("browser_tab_finish_drag", {{"id", tab}}), "main") << "let go on or near its strip";
    }
    windows.cursor.set(platform::Point{1000, 500});
    EXPECT_EQ(commands.failure("browser_tab_finish_drag", {{"id", tab}}, "credential-viewer"),
              "PERMISSION_DENIED: 窗口 credential-viewer 不能操作内置浏览器");
    // On its own page, which is all that a maximised window leaves to drop on: out into a window of its own, under
    // the pointer as far as the screen lets it.
    EXPECT_EQ(commands.call("browser_tab_finish_drag", {{"id", tab}}), "browser-1");
    const auto opened = windows.window("browser-1").state.outer;
    const auto screen = windows.monitors().front().work_area;
    EXPECT_EQ(opened.x + opened.width, screen.x + screen.width) << "moved left from under the pointer to fit";
    EXPECT_EQ(opened.y + opened.height, screen.y + screen.height) << "moved up from under the pointer to fit";
    EXPECT_EQ(commands.failure("browser_tab_finish_drag", {{"id", tab}}),
              "INVALID_INPUT: 参数无效: 标签已移到其他窗口");

    app_lock.set(true);
    EXPECT_THAT(commands.failure("browser_tab_move_to_window", {{"id", tab}, {"window", "main"}}),
                testing::StartsWith("APP_LOCKED"));
}

}  // namespace
}  // namespace tavik::browser
