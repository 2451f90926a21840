/*
 * Checks the rules for windows, tab strips, groups and labels on plain state, with no page
 * running. For the group rules, strip_of builds a strip from short pairs, normalize_groups changes
 * it in place, and groups_of reads it back as a list to compare. The registry tests work on
 * TabsState directly, starting from its initial state. The label tests cover the way from a tab to
 * its page's label and back, and which windows may operate the browser.
 */
#include "browser/registry.h"
#include "browser/browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavik::browser {
namespace {

using ::testing::ElementsAreArray;

// Each pair is a tab's group and whether it is pinned; tab ids count from 1 in the order given.
// Groups are listed separately, so a case can have a group without tabs.
TabStrip strip_of(std::vector<std::pair<std::optional<TabId>, bool>> tabs, std::vector<TabId> groups) {
    auto strip = new_strip("main", "default");
    TabId id = 1;
    for (const auto& [group, pinned] : tabs) strip.tabs.push_back({.id = id++, .pinned = pinned, .group = group});
    for (auto group : groups) strip.groups.push_back({.id = group, .env = "default", .window = "main"});
    return strip;
}

// One entry per tab in strip order, with nullopt for a tab outside any group.
std::vector<std::optional<TabId>> groups_of(const TabStrip& strip) {
    std::vector<std::optional<TabId>> groups;
    for (const auto& tab : strip.tabs) groups.push_back(tab.group);
    return groups;
}

TEST(TabRegistry, StartsWithOneMainWindowShowingDefaultAndCountsIdsFromOne) {
    auto state = TabsState::initial();
    ASSERT_EQ(state.windows.size(), 1u);
    EXPECT_EQ(state.windows[0].label, "main");
    EXPECT_EQ(state.windows[0].env, "default");
    EXPECT_EQ(state.windows[0].last_env, "default");
    ASSERT_EQ(state.strips.size(), 1u);
    EXPECT_TRUE(state.strips[0].tabs.empty());
    // Taking an id also moves the counter on, so two calls in a row give 1 and 2.
    EXPECT_EQ(state.take_id(), 1u);
    EXPECT_EQ(state.take_id(), 2u);
    // An unknown window isn't an error: it reads as showing the default environment with no active
    // tab.
    EXPECT_EQ(state.window_env("no-such-window"), "default");
    EXPECT_EQ(state.window_active_tab("no-such-window"), std::nullopt);
    EXPECT_TRUE(state.window_has_no_tabs("main"));
}

TEST(TabRegistry, RecordsNoHistoryForTemporaryEnvironmentsOrPrivateDefault) {
    auto state = TabsState::initial();
    state.strips[0].tabs.push_back({.id = 1, .env = "default", .window = "main"});
    // The initial state has a strip for default only, so this call has to create the one it
    // returns.
    state.tab_strip_entry("main", "temp-1").tabs.push_back({.id = 2, .env = "temp-1", .window = "main"});
    state.tab_strip_entry("main", "work").tabs.push_back({.id = 3, .env = "work", .window = "main"});
    EXPECT_EQ(state.history_env_of_tab(1), "default");
    EXPECT_EQ(state.history_env_of_tab(2), std::nullopt);
    EXPECT_EQ(state.history_env_of_tab(3), "work");
    // The private switch affects the default environment alone: tab 1 loses its history, while tab
    // 3 in work keeps it.
    state.incognito = true;
    EXPECT_EQ(state.history_env_of_tab(1), std::nullopt);
    EXPECT_EQ(state.history_env_of_tab(3), "work");
}

TEST(NormalizeGroups, KeepsEachGroupContiguousAndDropsWhatIsLeftEmpty) {
    constexpr auto none = std::nullopt;
    struct Case {
        const char* what;
        std::vector<std::pair<std::optional<TabId>, bool>> tabs;
        std::vector<TabId> groups;
        std::vector<std::optional<TabId>> expected_tabs;
        std::vector<TabId> expected_groups;
    };
    // With runs of one and two tabs around a gap of two, the longer run keeps group 9 and the
    // first tab leaves it. A gap of one is filled instead, even by a tab of group 8, which then
    // has no tabs and is removed.
    const std::vector<Case> cases{
        {"a pinned tab leaves its group", {{9, true}, {9, false}}, {9}, {none, 9}, {9}},
        {"a gap between two of one group is filled", {{9, false}, {none, false}, {9, false}}, {9}, {9, 9, 9}, {9}},
        {"a tab of another group in the gap joins", {{9, false}, {8, false}, {9, false}}, {9, 8}, {9, 9, 9}, {9}},
        {"the longest run stays",
         {{9, false}, {none, false}, {none, false}, {9, false}, {9, false}},
         {9},
         {none, none, none, 9, 9},
         {9}},
        {"of equal runs the leftmost stays",
         {{9, false}, {none, false}, {none, false}, {9, false}},
         {9},
         {9, none, none, none},
         {9}},
        {"a group without tabs is removed in place", {{8, false}, {7, false}}, {9, 8, 6, 7}, {8, 7}, {8, 7}},
    };
    for (const auto& test : cases) {
        auto strip = strip_of(test.tabs, test.groups);
        normalize_groups(strip);
        EXPECT_THAT(groups_of(strip), ElementsAreArray(test.expected_tabs)) << test.what;
        // The ids are compared in order, so removing a group must not reorder the others.
        std::vector<TabId> left;
        for (const auto& group : strip.groups) left.push_back(group.id);
        EXPECT_THAT(left, ElementsAreArray(test.expected_groups)) << test.what;
    }
}

TEST(NormalizeGroups, OpensTheGroupOfTheActiveTab) {
    auto strip = strip_of({{9, false}, {8, false}}, {9, 8});
    strip.groups[0].collapsed = strip.groups[1].collapsed = true;
    // This is a tab id, not a position: tab 2 is in group 8, so that group opens and group 9 stays
    // collapsed.
    strip.active = 2;
    normalize_groups(strip);
    EXPECT_TRUE(strip.groups[0].collapsed);
    EXPECT_FALSE(strip.groups[1].collapsed);
}

TEST(TabPageLabel, ReadsBackOnlyItsOwnLabels) {
    EXPECT_EQ(tab_page_label(42), "tavik-browser-42");
    EXPECT_EQ(tab_of_page_label("tavik-browser-42"), 42u);
    // The rest after the prefix has to be digits to the end: an empty rest, a trailing letter and
    // a minus sign are all refused.
    for (const auto* label : {"tavik-browser-", "tavik-browser-4x", "browser-1", "tavik-browser--1", "main"}) {
        EXPECT_EQ(tab_of_page_label(label), std::nullopt) << label;
    }
}

TEST(BrowserWindowLabel, AdmitsOnlyTheMainWindowAndDetachedBrowserWindows) {
    for (const auto* label : {"main", "browser-1", "browser-12"}) {
        EXPECT_EQ(check_browser_window_label({label}).value_or(""), label);
    }
    // The whole label is matched, so mainx fails despite its beginning. A tab's own page label is
    // refused too.
    for (const auto* label : {"approval-1", "credential-viewer", "tavik-browser-3", "tavik-popup-1", "mainx"}) {
        const auto refused = check_browser_window_label({label});
        // Stops here if the label was admitted, because there would be no error to read below.
        ASSERT_FALSE(refused) << label;
        EXPECT_EQ(refused.error().kind, ErrorKind::PermissionDenied);
        EXPECT_EQ(refused.error().message(), std::string("窗口 ") + label + " 不能操作内置浏览器");
    }
}

}  // namespace
}  // namespace tavik::browser
