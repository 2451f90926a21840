/*
 * Checks the edits made to a single tab strip: closing, inserting, moving, pinning and grouping.
 * The functions work on a plain TabStrip, so no browser or platform is needed. Each test builds a
 * strip from a list of groups, applies edits and compares the ids and groups in strip order. The
 * rules that recur are that pinned tabs stay in front and that a group's tabs stay side by side.
 */
#include "browser/strip_edits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavik::browser {
namespace {

using ::testing::ElementsAreArray;
// Means "no group" in the lists below, and "no tab" or "no group" where a result is compared.
constexpr auto none = std::nullopt;

/// Tabs 1, 2, … with these groups; the first `pinned` are pinned. Groups are made for every id named.
TabStrip strip_of(std::vector<std::optional<TabId>> groups, size_t pinned = 0) {
    auto strip = new_strip("main", "default");
    TabId id = 1;
    for (const auto group : groups) {
        // Ids start at 1, so `pinned` = 2 pins tabs 1 and 2, and a tab's id is its starting
        // position plus one.
        strip.tabs.push_back(
            {.id = id, .url = fmt::format("https://{}.test/", id), .pinned = id <= pinned, .group = group});
        ++id;
        // A group is listed once, when its first tab comes up: {9, 9, none, none, 8} lists 9 and
        // then 8.
        if (group && !strip.find_group(*group)) strip.groups.push_back({.id = *group, .color = "grey"});
    }
    return strip;
}

// Both helpers keep the strip's order, so comparing their results checks positions as well as
// contents.
std::vector<TabId> ids_of(const TabStrip& strip) {
    std::vector<TabId> ids;
    for (const auto& tab : strip.tabs) ids.push_back(tab.id);
    return ids;
}

std::vector<std::optional<TabId>> groups_of(const TabStrip& strip) {
    std::vector<std::optional<TabId>> groups;
    for (const auto& tab : strip.tabs) groups.push_back(tab.group);
    return groups;
}

TEST(StripEdits, AClosedActiveTabHandsOverPastCollapsedGroups) {
    struct Case {
        const char* what;
        std::vector<std::optional<TabId>> groups;
        bool collapsed;
        TabId closed;
        std::optional<TabId> next;
    };
    // Visible tabs are tried first, to the right and then to the left. In the second case closing
    // 3 skips tab 4, hidden in its collapsed group, and lands on 5; in the third, 4 is all there
    // is on the right, so 2 takes over. A hidden tab is still better than no active tab while the
    // strip has one.
    const std::vector<Case> cases{
        {"the right neighbour", {none, none, none}, false, 2, 3},
        {"past a collapsed group on the right", {none, none, none, 9, none}, true, 3, 5},
        {"the left one when the right is hidden", {none, none, none, 9}, true, 3, 2},
        {"a hidden tab when nothing else is left", {none, 9}, true, 1, 2},
        {"none when the strip is empty", {none}, false, 1, none},
    };
    for (const auto& test : cases) {
        auto strip = strip_of(test.groups);
        for (auto& group : strip.groups) group.collapsed = test.collapsed;
        strip.active = test.closed;
        ASSERT_TRUE(remove_tab_from_strip(strip, test.closed, true)) << test.what;
        EXPECT_EQ(strip.active, test.next) << test.what;
    }
}

// Tab 1 is a blank page and isn't remembered, which leaves 21 closed pages for 20 places. The
// oldest of them, tab 2, falls out, so the list runs from 3 to 22. Each tab was first in the strip
// when it was closed, hence the index 0.
TEST(StripEdits, RemembersTheTwentyNewestPagesButNoNewTabPage) {
    auto strip = strip_of(std::vector<std::optional<TabId>>(22, none));
    strip.tabs[0].blank = true;
    strip.tabs[0].url.clear();
    for (TabId id = 1; id <= 22; ++id) remove_tab_from_strip(strip, id, true);
    ASSERT_EQ(strip.closed.size(), 20u);
    EXPECT_EQ(strip.closed.front().url, "https://3.test/");
    EXPECT_EQ(strip.closed.back().url, "https://22.test/");
    EXPECT_EQ(strip.closed.back().index, 0u);

    auto other = strip_of({none, none});
    // The last argument decides whether the closed page is remembered.
    remove_tab_from_strip(other, 2, false);
    EXPECT_TRUE(other.closed.empty());
}

TEST(StripEdits, PlacesNewTabsWhereTheyWereAskedForButNeverAmongPinnedOnes) {
    using Kind = TabPlacement::Kind;
    struct Case {
        const char* what;
        std::vector<TabPlacement> placements;
        std::vector<TabId> order;
        std::vector<std::optional<TabId>> groups;
    };
    // Tabs 1 and 2 are pinned, 3 and 4 are in group 9; new tabs get ids 10, 11.
    const std::vector<Case> cases{
        {"at the end", {{Kind::End}}, {1, 2, 3, 4, 5, 10}, {none, none, 9, 9, none, none}},
        {"at an index past the end",
         {{.kind = Kind::At, .index = 99}},
         {1, 2, 3, 4, 5, 10},
         {none, none, 9, 9, none, none}},
        {"at the front, after the pinned",
         {{.kind = Kind::At, .index = 0}},
         {1, 2, 10, 3, 4, 5},
         {none, none, none, 9, 9, none}},
        {"after a grouped tab, in its group",
         {{.kind = Kind::After, .tab = 3}},
         {1, 2, 3, 10, 4, 5},
         {none, none, 9, 9, 9, none}},
        {"after a missing tab, at the end",
         {{.kind = Kind::After, .tab = 77}},
         {1, 2, 3, 4, 5, 10},
         {none, none, 9, 9, none, none}},
        {"from an opener, in the order opened",
         {{.kind = Kind::FromOpener, .tab = 5}, {.kind = Kind::FromOpener, .tab = 5}},
         {1, 2, 3, 4, 5, 10, 11},
         {none, none, 9, 9, none, none, none}},
        {"from a pinned opener, after the pinned",
         {{.kind = Kind::FromOpener, .tab = 1}},
         {1, 2, 10, 3, 4, 5},
         {none, none, none, 9, 9, none}},
    };
    for (const auto& test : cases) {
        auto strip = strip_of({none, none, 9, 9, none}, 2);
        strip.active = 5;
        TabId id = 10;
        // Placements are applied one after another to the same strip, so the second tab opened
        // from 5 goes behind the first: 5, 10, 11 and not 5, 11, 10. The final false asks for the
        // active tab to be left alone.
        for (const auto& placement : test.placements) insert_tab_record(strip, {.id = id++}, placement, false);
        EXPECT_THAT(ids_of(strip), ElementsAreArray(test.order)) << test.what;
        EXPECT_THAT(groups_of(strip), ElementsAreArray(test.groups)) << test.what;
        EXPECT_EQ(strip.active, 5u) << test.what;
    }

    // In an empty strip the new tab becomes active even though false was passed, since there is no
    // other tab to be active.
    auto empty = strip_of({});
    insert_tab_record(empty, {.id = 1}, {}, false);
    EXPECT_EQ(empty.active, 1u);
}

// A target outside the tab's own part of the strip is pulled back to its edge: tab 4 sent to 0
// stops at 2, behind the pinned pair, and pinned tab 1 sent to 99 stops at 1. A move that changes
// nothing returns false, like one for an unknown tab.
TEST(StripEdits, MovesAndPinsTabsKeepingPinnedOnesInFront) {
    auto strip = strip_of({none, none, none, none, none}, 2);
    EXPECT_TRUE(move_tab(strip, 4, 0));
    EXPECT_THAT(ids_of(strip), ElementsAreArray<TabId>({1, 2, 4, 3, 5}));
    EXPECT_TRUE(move_tab(strip, 1, 99));
    EXPECT_THAT(ids_of(strip), ElementsAreArray<TabId>({2, 1, 4, 3, 5}));
    EXPECT_FALSE(move_tab(strip, 5, 99));
    EXPECT_FALSE(move_tab(strip, 42, 0));

    // A newly pinned tab goes behind the other pinned ones, and an unpinned one becomes the first
    // of the rest, so either change moves the tab as little as the rule allows.
    EXPECT_TRUE(set_tab_pinned(strip, 5, true));
    EXPECT_THAT(ids_of(strip), ElementsAreArray<TabId>({2, 1, 5, 4, 3}));
    EXPECT_TRUE(set_tab_pinned(strip, 2, false));
    EXPECT_THAT(ids_of(strip), ElementsAreArray<TabId>({1, 5, 2, 4, 3}));
    EXPECT_FALSE(strip.tabs[2].pinned);
}

TEST(StripEdits, AGroupedTabDroppedAmongStrangersLeavesItsGroupUnlessItIsAlone) {
    auto strip = strip_of({9, 9, none, none, 8});
    // The target is the position after the tab has been taken out: 1 lands between 4 and 5.
    // Neither neighbour is in group 9, so it leaves the group.
    move_tab(strip, 1, 3);
    EXPECT_THAT(ids_of(strip), ElementsAreArray<TabId>({2, 3, 4, 1, 5}));
    EXPECT_THAT(groups_of(strip), ElementsAreArray<std::optional<TabId>>({9, none, none, none, 8}));
    // Tab 5 is the only one in group 8 and takes the group along to the front, as there are no
    // other members to be parted from.
    move_tab(strip, 5, 0);
    EXPECT_THAT(groups_of(strip), ElementsAreArray<std::optional<TabId>>({8, 9, none, none, none}));
}

TEST(StripEdits, UngroupingPutsTheTabRightAfterWhatIsLeftOfItsGroup) {
    struct Case {
        TabId tab;
        std::vector<std::optional<TabId>> groups;
        bool changed;
        std::vector<TabId> order;
        std::vector<std::optional<TabId>> after;
    };
    // Taking tab 2 out of 2, 3, 4 puts it behind 4, because left in place it could split the
    // group. Tab 4 is already at the end and only loses its group. A tab without a group changes
    // nothing and gives false.
    const std::vector<Case> cases{
        {2, {none, 9, 9, 9, none}, true, {1, 3, 4, 2, 5}, {none, 9, 9, none, none}},
        {3, {none, 9, 9, 9, none}, true, {1, 2, 4, 3, 5}, {none, 9, 9, none, none}},
        {4, {none, 9, 9, 9, none}, true, {1, 2, 3, 4, 5}, {none, 9, 9, none, none}},
        {2, {none, 9, none}, true, {1, 2, 3}, {none, none, none}},
        {1, {none, 9, none}, false, {1, 2, 3}, {none, 9, none}},
    };
    for (const auto& test : cases) {
        auto strip = strip_of(test.groups);
        EXPECT_EQ(ungroup_tab(strip, test.tab), test.changed) << test.tab;
        EXPECT_THAT(ids_of(strip), ElementsAreArray(test.order)) << test.tab;
        EXPECT_THAT(groups_of(strip), ElementsAreArray(test.after)) << test.tab;
    }
    // A group that loses its last tab is removed from the strip's list too.
    auto lone = strip_of({none, 9, none});
    ungroup_tab(lone, 2);
    EXPECT_TRUE(lone.groups.empty());

    // The edit concerns group 8, yet group 9 is opened: it was collapsed with the active tab
    // inside, and the edit doesn't leave the active tab hidden.
    auto collapsed = strip_of({none, 9, 9, 8, 8});
    collapsed.find_group(9)->collapsed = true;
    collapsed.active = 2;
    ungroup_tab(collapsed, 4);
    EXPECT_FALSE(collapsed.find_group(9)->collapsed);
}

TEST(StripEdits, AGroupedTabJoinsRightAfterTheGroupsLastTab) {
    std::vector<std::optional<TabId>> groups(10, none);
    groups[6] = groups[7] = 9;
    // Joining an existing group, or failing to find one, must not use up an id, so asking for one
    // here fails the test.
    const auto no_new_ids = []() -> TabId { throw std::logic_error("no new group expected"); };
    // Group 9 holds tabs 7 and 8, at positions 6 and 7. Tab 10 comes from the right and lands at
    // 8. Tab 3 comes from the left, and taking it out shifts the group down by one, so it lands at
    // 7.
    for (const auto& [tab, place] : {std::pair<TabId, size_t>{10, 8}, {3, 7}}) {
        auto strip = strip_of(groups);
        EXPECT_EQ(put_tab_in_group(strip, tab, 9, no_new_ids), 9u);
        EXPECT_EQ(*strip.index_of(tab), place);
        EXPECT_EQ(std::ranges::count(groups_of(strip), std::optional<TabId>(9)), 3);
    }
    auto strip = strip_of(groups);
    // An unknown group is refused rather than created, and the tab stays without one.
    EXPECT_EQ(put_tab_in_group(strip, 1, 77, no_new_ids), none);
    EXPECT_EQ(strip.tabs[0].group, none);

    // B, C in group 9: C was its last tab, so it keeps its place in a group of its own.
    auto pair = strip_of({9, 9, none});
    EXPECT_EQ(put_tab_in_group(pair, 2, none, [] { return TabId{20}; }), 20u);
    EXPECT_THAT(ids_of(pair), ElementsAreArray<TabId>({1, 2, 3}));
    EXPECT_THAT(groups_of(pair), ElementsAreArray<std::optional<TabId>>({9, 20, none}));
    // Grey is taken by group 9, so the new group gets the next colour of the list.
    EXPECT_EQ(pair.find_group(20)->color, "blue");
}

TEST(StripEdits, ANewGroupTakesTheFirstFreeColourOrOneByTheCountOfGroups) {
    auto strip = new_strip("main", "default");
    EXPECT_EQ(new_group_color(strip), "grey");
    // Uses each of the nine colours once. After that the count of groups picks the colour: 9
    // groups give 9 mod 9 = 0, grey again, and 11 give 11 mod 9 = 2, red.
    for (size_t i = 0; i < 9; ++i) strip.groups.push_back({.id = i, .color = std::string(group_colors[i])});
    EXPECT_EQ(new_group_color(strip), "grey");
    strip.groups.push_back({.id = 9, .color = "grey"});
    strip.groups.push_back({.id = 10, .color = "grey"});
    EXPECT_EQ(new_group_color(strip), "red");
    // Removing the fifth group frees its colour. A free colour goes before the count, which with
    // ten groups left would have given the second colour, blue.
    strip.groups.erase(strip.groups.begin() + 4);
    EXPECT_EQ(new_group_color(strip), "green");
}

TEST(StripEdits, MovesAGroupAsOneBlockThatNeverLandsInsideAnother) {
    auto strip = strip_of({none, none, 8, 8, 8, none, 9, 9}, 2);
    // With the block 7, 8 taken out, position 3 falls between tabs 3 and 4 of group 8, so the
    // block moves on to that group's end, behind tab 5.
    EXPECT_TRUE(move_group(strip, 9, 3));
    EXPECT_THAT(ids_of(strip), ElementsAreArray<TabId>({1, 2, 3, 4, 5, 7, 8, 6}));
    // Position 0 belongs to the pinned tabs, so the block stops at 2. Asking for 2 next changes
    // nothing and returns false.
    EXPECT_TRUE(move_group(strip, 9, 0));
    EXPECT_THAT(ids_of(strip), ElementsAreArray<TabId>({1, 2, 7, 8, 3, 4, 5, 6}));
    EXPECT_FALSE(move_group(strip, 9, 2));
    EXPECT_FALSE(move_group(strip, 77, 0));
    // The tabs of a dissolved group stay where they are and just lose it, and a second call finds
    // no such group.
    EXPECT_TRUE(dissolve_group(strip, 8));
    EXPECT_THAT(groups_of(strip), ElementsAreArray<std::optional<TabId>>({none, none, 9, 9, none, none, none, none}));
    EXPECT_FALSE(dissolve_group(strip, 8));
}

}  // namespace
}  // namespace tavik::browser
