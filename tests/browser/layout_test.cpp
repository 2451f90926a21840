/*
 * Checks where tab pages are placed, first on the bare plan made from a view and a window
 * rectangle, then through a running browser with fake pages. The plan cases compare the places,
 * the focus target and the tab that must leave fullscreen. The later tests report an area by
 * command and read back the rectangle that the fake page ended up with. Where a test writes to the
 * registry directly, it asks for a layout itself before it looks at the places.
 */
#include "browser/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "browser/browser_fixture.h"

namespace tavik::test {
namespace {

using browser::TabId;
using platform::PageRect;
using Places = std::vector<std::pair<TabId, std::optional<PageRect>>>;
// Serves both as a page without a rectangle and as a missing focus target, since nullopt compares
// with either optional.
constexpr auto hidden = std::nullopt;

TEST(Layout, ShowsOnlyTheActivePageOverTheReportedArea) {
    const browser::EmbedRect rect{10, 40, 600, 400};
    const PageRect window{0, 0, 1200, 800};
    struct Case {
        const char* what;
        browser::LayoutView view;
        Places places;
        std::optional<TabId> focus;
        // Defaulted, so a case that leaves it out still asserts that no tab is told to leave
        // fullscreen.
        std::optional<TabId> leave_fullscreen = std::nullopt;
    };
    // Expected places follow the order of `live`, because the vectors are compared element by
    // element. The narrow area shows the lower limit: a width of 10 becomes 80, while the height
    // of 500 stays. In the blank case tab 3 is active but not in `live`, so it gets neither a
    // place nor the focus. The fullscreen case reports no area at all and still gets the window's
    // 1200 by 800.
    const std::vector<Case> cases{
        {"shown",
         {.active = 1, .visible = true, .rect = rect, .live = {1, 2}},
         {{1, PageRect{10, 40, 600, 400}}, {2, hidden}},
         1},
        {"never smaller than 80",
         {.active = 1, .visible = true, .rect = {{0, 0, 10, 500}}, .live = {1}},
         {{1, PageRect{0, 0, 80, 500}}},
         1},
        {"no area reported yet", {.active = 1, .visible = true, .live = {1, 2}}, {{1, hidden}, {2, hidden}}, hidden},
        {"the page area hidden, or the active tab crashed",
         {.active = 1, .visible = false, .rect = rect, .live = {1}},
         {{1, hidden}},
         hidden},
        {"a blank active tab has no page to focus",
         {.active = 3, .visible = true, .rect = rect, .live = {1}},
         {{1, hidden}},
         hidden},
        {"fullscreen fills the window",
         {.active = 1, .visible = true, .fullscreen_tab = 1, .live = {1}},
         {{1, window}},
         1},
        {"a fullscreen tab no longer shown leaves fullscreen",
         {.active = 1, .visible = true, .rect = rect, .fullscreen_tab = 2, .live = {1, 2}},
         {{1, PageRect{10, 40, 600, 400}}, {2, hidden}},
         1,
         2},
    };
    for (const auto& test : cases) {
        const auto layout = browser::plan_window_layout(test.view, window);
        EXPECT_EQ(layout.places, test.places) << test.what;
        EXPECT_EQ(layout.focus_target, test.focus) << test.what;
        EXPECT_EQ(layout.leave_fullscreen, test.leave_fullscreen) << test.what;
    }
    // Without a window rectangle there is nothing to fill, so the page is hidden. The tab is not
    // told to leave fullscreen, though, since it is still the active one.
    const auto unreadable =
        browser::plan_window_layout({.active = 1, .visible = true, .fullscreen_tab = 1, .live = {1}}, std::nullopt);
    EXPECT_EQ(unreadable.places, (Places{{1, hidden}}));
    EXPECT_EQ(unreadable.leave_fullscreen, std::nullopt);
}

class PageArea : public BrowserTest {
protected:
    // Dereferences the page unchecked, so the tab must have one already. An empty result then
    // means a hidden page, not a missing one.
    std::optional<PageRect> place_of(TabId id) { return page(id)->rect; }
    const Json area = {{"x", 0}, {"y", 90}, {"w", 1200}, {"h", 700}};
};

TEST_F(PageArea, LaysTheActivePageOverTheAreaUntilItIsHidden) {
    const auto first = open("https://one.test/");
    EXPECT_EQ(place_of(first), hidden);
    commands.call("browser_set_bounds", {{"rect", area}});
    EXPECT_EQ(place_of(first), (PageRect{0, 90, 1200, 700}));

    // No new report is made here: the new active tab takes over the area that the window already
    // has.
    const auto second = open("https://two.test/");
    EXPECT_EQ(place_of(first), hidden);
    EXPECT_EQ(place_of(second), (PageRect{0, 90, 1200, 700}));

    commands.call("browser_hide");
    EXPECT_EQ(place_of(second), hidden);
    // The same numbers as before the hiding must show the page again, so a report can't be skipped
    // just because its area is unchanged.
    commands.call("browser_set_bounds", {{"rect", area}});
    EXPECT_EQ(place_of(second), (PageRect{0, 90, 1200, 700}));

    // The record is changed behind the layout's back, so the next line has to apply it. The tab
    // behind must not step in for the crashed one.
    browser.registry().lock()->find_tab(second)->crashed = "网页进程被杀";
    browser.layout().layout_window();
    EXPECT_EQ(place_of(second), hidden);
    EXPECT_EQ(place_of(first), hidden);
}

// The real engine places a page on its main loop, which a busy one reaches late: a layout that read the area before
// a newer report came must not place the page after that report's own layout, or the page stays where it was.
TEST_F(PageArea, ALayoutThatReadAnOlderAreaNeverPlacesItsPageLast) {
    const auto tab = open("https://one.test/");
    commands.call("browser_set_bounds", {{"rect", area}});
    std::promise<void> placing;
    std::atomic<bool> first = true;
    // Installed after the first report, so that report's placement doesn't use up the one delay.
    // `exchange` lets just the first caller through to the promise, which may be set only once;
    // later placements go on without waiting.
    pages.before_place = [&](const std::string&) {
        if (!first.exchange(false)) return;
        placing.set_value();
        std::this_thread::sleep_for(300ms);
    };
    std::thread older([&] { browser.layout().layout_window(); });
    // Waits until the older layout has read its area and is about to place, so that the new report
    // surely arrives in between.
    placing.get_future().wait();
    commands.call("browser_set_bounds", {{"rect", {{"x", 0}, {"y", 130}, {"w", 1200}, {"h", 660}}}});
    // Either thread could be the last to place, so the result is read only after both are done.
    older.join();
    EXPECT_EQ(place_of(tab), (PageRect{0, 130, 1200, 660}));
}

// As a restored session's tabs are: asleep, with no page until their window shows them.
TEST_F(PageArea, ShowingTheAreaLoadsTheSleepingActiveTabAndOnlyIt) {
    const auto behind = add_tab({.url = "https://behind.test/", .page = TabPage::asleep});
    const auto shown = add_tab({.url = "https://shown.test/", .page = TabPage::asleep});
    EXPECT_FALSE(page(shown));
    commands.call("browser_set_bounds", {{"rect", area}});
    // Stops the test here if there is no page, as the next checks dereference it.
    ASSERT_TRUE(page(shown));
    EXPECT_EQ(page(shown)->loads, std::vector<std::string>{"https://shown.test/"});
    EXPECT_EQ(place_of(shown), (PageRect{0, 90, 1200, 700}));
    EXPECT_FALSE(page(behind));
    EXPECT_FALSE(browser.registry().lock()->find_tab(shown)->asleep);
}

TEST_F(PageArea, AWindowWithoutAnEntryIsLeftAlone) {
    (void)windows.open({.label = "browser-9", .size = {800, 600}});
    commands.call("browser_set_bounds", {{"rect", area}}, "browser-9");
    // The window exists on the platform but not in the registry. The report must neither add an
    // entry for it nor mark the first registered window as shown.
    EXPECT_EQ(browser.registry().lock()->find_window("browser-9"), nullptr);
    EXPECT_FALSE(browser.registry().lock()->windows.front().shown);
}

TEST_F(PageArea, TheFirstAreaAfterTheAppLockBringsThePopupsBackOnce) {
    pages.popups = {"tavik-popup-1", "tavik-popup-2"};
    browser.layout().hide_for_lock();
    commands.call("browser_set_bounds", {{"rect", area}});
    commands.call("browser_set_bounds", {{"rect", area}});
    using platform::WindowAction;
    // Two hides and two shows, not four shows: the second report finds nothing left to bring back.
    EXPECT_EQ(pages.popup_actions,
              (std::vector<std::pair<std::string, WindowAction>>{{"tavik-popup-1", WindowAction::Hide},
                                                                 {"tavik-popup-2", WindowAction::Hide},
                                                                 {"tavik-popup-1", WindowAction::Show},
                                                                 {"tavik-popup-2", WindowAction::Show}}));
}

TEST_F(PageArea, KeepsTheDropAreaOfEachWindowUntilItIsCleared) {
    const Json drop = {{"rect", area}, {"tabs", {{{"id", 1}, {"midpoint", 40.5}}}}};
    commands.call("browser_tab_drop_area", {{"area", drop}});
    const auto kept = browser.windows().drop_area("main");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->tabs.at(0).midpoint, 40.5);
    // The area was sent from the main window, so another label has none. A null area, sent below,
    // clears it.
    EXPECT_EQ(browser.windows().drop_area("browser-1"), std::nullopt);
    commands.call("browser_tab_drop_area", {{"area", nullptr}});
    EXPECT_EQ(browser.windows().drop_area("main"), std::nullopt);
}

}  // namespace
}  // namespace tavik::test
