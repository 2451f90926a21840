/*
 * Edits the order, groups, pinning and active tab of one strip in place. Most edits take a tab
 * record out, work out its new position in the shortened strip and put it back, so an index found
 * before the removal may no longer name the same tab. Edits that change the strip end with
 * normalize_groups, which runs after positions and group links are set. Callers must hold the
 * registry's lock, because the functions work on its records directly.
 */
#include "browser/strip_edits.h"

namespace tavik::browser {
namespace {

bool in_collapsed_group(TabStrip& strip, const TabInfo& tab) {
    // A tab whose group has no record in the strip counts as open.
    if (!tab.group) return false;
    const auto* group = strip.find_group(*tab.group);
    return group && group->collapsed;
}

/// After the active tab at `index` left: to the right first, then to the left, past collapsed groups.
std::optional<TabId> next_active(TabStrip& strip, size_t index) {
    // The tab is already out, so `index` names its former right neighbour: taking B from [A, B, C]
    // leaves C at 1. When collapsed groups hide all the tabs left, one of them is chosen anyway;
    // only an empty strip gives none.
    if (auto open = nearest_open_tab(strip, index)) return open;
    const auto& tabs = strip.tabs;
    if (index < tabs.size()) return tabs[index].id;
    if (index > 0 && index - 1 < tabs.size()) return tabs[index - 1].id;
    return std::nullopt;
}

// `index` must be inside the strip. The tabs behind it move one place left.
TabInfo take_tab(TabStrip& strip, size_t index) {
    auto tab = std::move(strip.tabs[index]);
    strip.tabs.erase(strip.tabs.begin() + static_cast<ptrdiff_t>(index));
    return tab;
}

void put_tab(TabStrip& strip, size_t index, TabInfo tab) {
    strip.tabs.insert(strip.tabs.begin() + static_cast<ptrdiff_t>(index), std::move(tab));
}

/// The tab joins the group right after its last tab, or stays where it was when the group has none.
void join_group(TabStrip& strip, size_t index, TabId group) {
    auto tab = take_tab(strip, index);
    tab.group = group;
    // Searched with the tab already out, so the result fits the shortened strip. If A joins the
    // group of B and C in [A, B, C, D], the strip is [B, C, D], the last member is at 1, and A
    // goes in at 2: [B, C, A, D].
    const auto last = last_of_group(strip, group);
    put_tab(strip, last ? *last + 1 : index, std::move(tab));
    normalize_groups(strip);
}

}  // namespace

std::optional<size_t> first_of_group(const TabStrip& strip, TabId group) {
    for (size_t i = 0; i < strip.tabs.size(); ++i) {
        if (strip.tabs[i].group == group) return i;
    }
    return std::nullopt;
}

std::optional<size_t> last_of_group(const TabStrip& strip, TabId group) {
    // The test lowers `i` before the body runs, so the body sees size - 1 down to 0 and an empty
    // strip is skipped without the unsigned index wrapping.
    for (size_t i = strip.tabs.size(); i-- > 0;) {
        if (strip.tabs[i].group == group) return i;
    }
    return std::nullopt;
}

// Looks at the group records, not at the tabs. The pointer leads into `state.strips`, so it holds
// only while the registry stays locked and that list is not changed.
TabStrip* strip_of_group(TabsState& state, TabId group) {
    for (auto& strip : state.strips) {
        if (strip.find_group(group)) return &strip;
    }
    return nullptr;
}

std::optional<TabId> nearest_open_tab(TabStrip& strip, size_t index) {
    const auto& tabs = strip.tabs;
    for (size_t i = index; i < tabs.size(); ++i) {
        if (!in_collapsed_group(strip, tabs[i])) return tabs[i].id;
    }
    // `index` may lie past the end, as it does after the last tab was removed, so it is cut to the
    // size first.
    for (size_t i = std::min(index, tabs.size()); i-- > 0;) {
        if (!in_collapsed_group(strip, tabs[i])) return tabs[i].id;
    }
    return std::nullopt;
}

std::optional<TabInfo> remove_tab_from_strip(TabStrip& strip, TabId id, bool remember) {
    const auto index = strip.index_of(id);
    if (!index) return std::nullopt;
    auto removed = take_tab(strip, *index);
    if (remember && !removed.blank && !removed.url.empty()) {
        // The old position is kept with the address. Beyond the limit the oldest entry, at the
        // front, is dropped.
        strip.closed.push_back({removed.url, *index});
        if (strip.closed.size() > closed_tabs_kept) strip.closed.erase(strip.closed.begin());
    }
    // Chosen before normalize_groups, while `*index` still names the gap that the tab left.
    if (strip.active == id) strip.active = next_active(strip, *index);
    normalize_groups(strip);
    return removed;
}

void insert_tab_record(TabStrip& strip, TabInfo tab, TabPlacement placement, bool activate) {
    const size_t count = strip.tabs.size();
    size_t position = count;
    const auto anchor = strip.index_of(placement.tab);
    switch (placement.kind) {
        case TabPlacement::Kind::End:
            strip.opener_run.reset();
            break;
        case TabPlacement::Kind::At:
            position = std::min(placement.index, count);
            strip.opener_run.reset();
            break;
        case TabPlacement::Kind::After:
            // When the anchor tab is gone, the new tab goes to the end without a group.
            if (anchor) position = *anchor + 1;
            strip.opener_run.reset();
            tab.group = anchor ? strip.tabs[*anchor].group : std::nullopt;
            break;
        case TabPlacement::Kind::FromOpener:
            if (anchor) {
                position = *anchor + 1;
                // Tabs opened from one tab line up after it in the order they were opened.
                if (strip.opener_run && strip.opener_run->first == placement.tab) {
                    const auto last = strip.index_of(strip.opener_run->second);
                    // With [A, B], opening C from A gives [A, C, B], and opening D from A then
                    // gives [A, C, D, B]. If the last opened tab was closed or moved before its
                    // opener, the new one goes right beside the opener again.
                    if (last && *last > *anchor) position = *last + 1;
                }
            }
            strip.opener_run = std::pair{placement.tab, tab.id};
            tab.group = anchor ? strip.tabs[*anchor].group : std::nullopt;
            break;
    }
    // An anchor among the pinned tabs would put the new tab between them: after P1 in [P1, P2, A]
    // is 1, which becomes 2.
    position = std::max(position, strip.pinned_count());
    // The id is read here because the next step moves the record away.
    if (activate || !strip.active) strip.active = tab.id;
    put_tab(strip, position, std::move(tab));
    normalize_groups(strip);
}

bool set_tab_pinned(TabStrip& strip, TabId id, bool pinned) {
    const auto index = strip.index_of(id);
    if (!index) return false;
    auto tab = take_tab(strip, *index);
    tab.pinned = pinned;
    // The tab is out and not counted, so the same position serves both ways. Pinning B in [P, A,
    // B] gives [P, B, A]; unpinning P in [P, Q, A] gives [Q, P, A].
    put_tab(strip, strip.pinned_count(), std::move(tab));
    normalize_groups(strip);
    return true;
}

bool ungroup_tab(TabStrip& strip, TabId id) {
    const auto index = strip.index_of(id);
    if (!index || !strip.tabs[*index].group) return false;
    auto tab = take_tab(strip, *index);
    const auto group = *tab.group;
    tab.group.reset();
    // Leaving the tab in place could split the group. Ungrouping A from the group [A, B, C] gives
    // [B, C, A]; a sole member finds no other and stays where it was.
    const auto last = last_of_group(strip, group);
    put_tab(strip, last ? *last + 1 : *index, std::move(tab));
    normalize_groups(strip);
    return true;
}

bool move_tab(TabStrip& strip, TabId id, size_t to) {
    const auto index = strip.index_of(id);
    if (!index) return false;
    auto tab = take_tab(strip, *index);
    const size_t pinned = strip.pinned_count();
    // `to` counts places with the tab taken out. A pinned tab can go no further than the end of
    // the other pinned ones.
    const size_t target = tab.pinned ? std::min(to, pinned) : std::clamp(to, pinned, strip.tabs.size());
    const auto group = tab.group;
    const bool group_has_others =
        group && std::ranges::any_of(strip.tabs, [&](const TabInfo& other) { return other.group == group; });
    put_tab(strip, target, std::move(tab));
    // A sole member takes its group along wherever it goes. With B and C grouped in [A, B, C, D],
    // moving B to 2 keeps it beside C, while moving it to 3 puts it after D and out of the group.
    if (group_has_others) {
        const auto& tabs = strip.tabs;
        const bool beside_group = (target > 0 && tabs[target - 1].group == group) ||
                                  (target + 1 < tabs.size() && tabs[target + 1].group == group);
        if (!beside_group) strip.tabs[target].group.reset();
    }
    normalize_groups(strip);
    return target != *index;
}

bool move_group(TabStrip& strip, TabId group, size_t to) {
    std::vector<TabInfo> block;
    std::optional<size_t> start;
    for (size_t i = 0; i < strip.tabs.size(); ++i) {
        if (strip.tabs[i].group != group) continue;
        if (!start) start = i;
        block.push_back(strip.tabs[i]);
    }
    if (block.empty()) return false;
    std::erase_if(strip.tabs, [&](const TabInfo& tab) { return tab.group == group; });

    const auto& tabs = strip.tabs;
    // `to` counts places without the block, which has just been taken out.
    to = std::clamp(to, strip.pinned_count(), tabs.size());
    // A place between two tabs of one group would split it, so the block goes behind that group's
    // last tab. With X and Y grouped in [X, Y, G, Z], moving G's group to 1 becomes 2, its old
    // place, and the result is false.
    if (to > 0 && to < tabs.size() && tabs[to - 1].group && tabs[to - 1].group == tabs[to].group) {
        to = *last_of_group(strip, *tabs[to].group) + 1;
    }
    strip.tabs.insert(strip.tabs.begin() + static_cast<ptrdiff_t>(to), block.begin(), block.end());
    normalize_groups(strip);
    return to != *start;
}

std::string new_group_color(const TabStrip& strip) {
    for (const auto color : group_colors) {
        if (std::ranges::none_of(strip.groups, [&](const TabGroup& group) { return group.color == color; })) {
            return std::string(color);
        }
    }
    return std::string(group_colors[strip.groups.size() % group_colors.size()]);
}

std::optional<TabId> put_tab_in_group(TabStrip& strip, TabId id, std::optional<TabId> group,
                                      const std::function<TabId()>& new_id) {
    // The strip must hold the tab. The group is copied, since ungrouping changes the record.
    const auto current = strip.find_tab(id)->group;
    if (group && !strip.find_group(*group)) return current;
    if (group && current == group) return group;
    if (current) ungroup_tab(strip, id);
    if (!group) {
        // The colour is chosen after the ungrouping, which may have emptied a group.
        auto color = new_group_color(strip);
        group = new_id();
        strip.groups.push_back(
            {.id = *group, .env = strip.env, .window = strip.window, .color = std::move(color), .collapsed = false});
    }
    // The index is looked up again because ungrouping may have moved the tab. A new group has no
    // members yet, so its first tab stays in place.
    join_group(strip, *strip.index_of(id), *group);
    return group;
}

bool dissolve_group(TabStrip& strip, TabId group) {
    if (!strip.find_group(group)) return false;
    for (auto& tab : strip.tabs) {
        // The tabs keep their order; the group's own record is left to normalize_groups.
        if (tab.group == group) tab.group.reset();
    }
    normalize_groups(strip);
    return true;
}

}  // namespace tavik::browser
