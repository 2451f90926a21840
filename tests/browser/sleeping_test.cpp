/*
 * Checks when a background tab gives up its page, and what the app lock hides. Two pure functions
 * come first, one turning the setting into a waiting time and one reading the system's memory
 * figures. The fixture tests then call sleep_idle_tabs() by hand and move a fake clock between the
 * rounds, so no real time passes. The last test leaves sleeping aside and drives the layout's
 * hide_for_lock().
 */
#include "browser/sleeping.h"

#include <gmock/gmock.h>

#include "browser/browser_fixture.h"

namespace tavik::browser {
namespace {

using test::BrowserTest;

// Absent, unreadable and negative settings all fall back to 30 minutes, and blanks around a number
// are ignored. Zero switches sleeping off and wins even over short memory, which otherwise cuts
// the wait to one sleep_tick.
TEST(SleepAfter, FollowsTheSettingAndSleepsSoonerWhenMemoryIsShort) {
    struct Case {
        std::optional<std::string> minutes;
        bool memory_short;
        std::optional<Duration> expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, false, 30min}, {"5", false, 5min},        {" 12 ", false, 12min},
        {"0", false, std::nullopt},   {"0", true, std::nullopt}, {"soon", false, 30min},
        {"-3", false, 30min},         {"5", true, sleep_tick},   {std::nullopt, true, sleep_tick},
    };
    for (const auto& [minutes, memory_short, expected] : cases) {
        EXPECT_EQ(sleep_after(minutes, memory_short), expected) << minutes.value_or("(absent)") << memory_short;
    }
}

// 1500000 of 16000000 is about 9.4 percent and counts as short, 1700000 is about 10.6 percent and
// doesn't. When the available figure is absent the answer is no, so tabs aren't put to sleep early
// on a guess.
TEST(SleepAfter, CallsMemoryShortBelowATenthAvailable) {
    EXPECT_TRUE(memory_is_short("MemTotal:       16000000 kB\nMemFree: 1 kB\nMemAvailable:    1500000 kB\n"));
    EXPECT_FALSE(memory_is_short("MemTotal:       16000000 kB\nMemAvailable:    1700000 kB\n"));
    EXPECT_FALSE(memory_is_short("MemTotal: 16000000 kB\n")) << "an old kernel that doesn't say";
    EXPECT_FALSE(memory_is_short(""));
}

class TabSleeping : public BrowserTest {
protected:
    // The qualified name is needed because the fixture's own name hides the class under test. It
    // shares the fixture's clock, vault and registry, so what a test changes there reaches the
    // next round.
    browser::TabSleeping sleeping{vault->settings, clock, browser.registry(), browser.tabs(), browser};
};

// Counting starts at the first round, not when the tab was added. At 4 minutes nothing happens,
// and at exactly 5 the limit is reached and the hidden tab sleeps; the audible and the shown one
// keep their pages.
TEST_F(TabSleeping, ATabOutOfSightGivesBackItsPageOnceItsTimeIsUpAndTheShownOneNever) {
    ASSERT_TRUE(vault->settings.set(std::string(auto_sleep_key), "5"));
    const auto hidden = add_tab({.url = "https://hidden.test/", .page = Page::live});
    const auto playing = add_tab({.url = "https://music.test/", .page = Page::live});
    const auto shown = add_tab({.url = "https://shown.test/", .page = Page::live});
    // The registry stays locked for this one statement, so it is free again when the rounds begin.
    browser.registry().lock()->find_tab(playing)->audible = true;

    EXPECT_TRUE(sleeping.sleep_idle_tabs().empty()) << "the first round only starts counting";
    clock.advance(4min);
    EXPECT_TRUE(sleeping.sleep_idle_tabs().empty());
    clock.advance(1min);
    EXPECT_THAT(sleeping.sleep_idle_tabs(), testing::ElementsAre(hidden));

    EXPECT_FALSE(platform.tab_pages.has_page(tab_page_label(hidden)));
    EXPECT_TRUE(platform.tab_pages.has_page(tab_page_label(shown)));
    EXPECT_TRUE(platform.tab_pages.has_page(tab_page_label(playing)));
    auto state = browser.registry().lock();
    EXPECT_TRUE(state->find_tab(hidden)->asleep);
    EXPECT_FALSE(state->find_tab(shown)->asleep);
    EXPECT_EQ(state->find_tab(hidden)->url, "https://hidden.test/") << "it wakes where it was";
}

// The second tab was last seen shown in the round at minute 0, so by minute 8 it is over its 5
// minutes. The first had waited 4 minutes when it became active, and being shown cleared that.
TEST_F(TabSleeping, ATabThatWasShownLatelyCountsFromThen) {
    ASSERT_TRUE(vault->settings.set(std::string(auto_sleep_key), "5"));
    const auto first = add_tab({.url = "https://first.test/", .page = Page::live});
    const auto second = add_tab({.url = "https://second.test/", .page = Page::live});
    EXPECT_TRUE(sleeping.sleep_idle_tabs().empty());
    clock.advance(4min);
    browser.registry().lock()->find_strip("main", "default")->active = first;
    EXPECT_TRUE(sleeping.sleep_idle_tabs().empty());
    clock.advance(4min);
    EXPECT_THAT(sleeping.sleep_idle_tabs(), testing::ElementsAre(second));

    ASSERT_TRUE(vault->settings.set(std::string(auto_sleep_key), "0"));
    // With no active tab and an hour gone, the first tab would be due as well. Only the "0" keeps
    // it awake.
    browser.registry().lock()->find_strip("main", "default")->active = std::nullopt;
    clock.advance(60min);
    EXPECT_TRUE(sleeping.sleep_idle_tabs().empty()) << "switched off";
}

TEST_F(TabSleeping, TheAppLockHidesEveryPageDetachedWindowAndPopup) {
    const auto tab = add_tab({.url = "https://a.test/", .page = Page::live});
    add_tab({.url = "https://b.test/", .page = Page::live});
    ASSERT_EQ(commands.call("browser_tab_move_to_new_window", {{"id", tab}}), "browser-1");
    // Gives the page a place on screen, so that the missing rectangle after the lock shows it was
    // taken away.
    platform.tab_pages.place(tab_page_label(tab), platform::PageRect{0, 80, 800, 600});
    platform.tab_pages.popups = {"tavik-popup-1"};

    browser.layout().hide_for_lock();
    EXPECT_EQ(platform.tab_pages.page(tab_page_label(tab))->rect, std::nullopt);
    EXPECT_FALSE(platform.windows.window("browser-1").state.visible);
    EXPECT_TRUE(platform.windows.window("main").state.visible) << "main shows the lock screen";
    EXPECT_THAT(platform.tab_pages.popup_actions,
                testing::ElementsAre(std::pair{std::string("tavik-popup-1"), platform::WindowAction::Hide}));
    // Taking the flag also clears it, so the second call finds it false.
    EXPECT_TRUE(browser.layout().take_page_area_hidden_by_lock());
    EXPECT_FALSE(browser.layout().take_page_area_hidden_by_lock());
    // Main counts as not shown in the registry too, although its platform window stays visible.
    for (const auto& window : browser.registry().lock()->windows) EXPECT_FALSE(window.shown) << window.label;
}

}  // namespace
}  // namespace tavik::browser
