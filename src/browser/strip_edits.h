#pragma once

#include <functional>

#include "browser/registry.h"

// The editing of one tab strip, with the registry locked. Each operation leaves the group rules restored.
namespace tavik::browser {

inline constexpr size_t group_title_chars = 40;

/// Where a new tab goes in its strip.
struct TabPlacement {
    enum class Kind { End, After, FromOpener, At };
    Kind kind = Kind::End;
    TabId tab = 0;     ///< After, FromOpener
    size_t index = 0;  ///< At
};

std::optional<size_t> first_of_group(const TabStrip& strip, TabId group);
std::optional<size_t> last_of_group(const TabStrip& strip, TabId group);
TabStrip* strip_of_group(TabsState& state, TabId group);
/// The first tab at or after `index` that no collapsed group hides, else the nearest one before it.
std::optional<TabId> nearest_open_tab(TabStrip& strip, size_t index);

/// Takes the tab out; a page that was shown goes to the recently-closed list when `remember` is set. A removed
/// active tab hands over to its right neighbour, else its left one, skipping collapsed groups where it can.
std::optional<TabInfo> remove_tab_from_strip(TabStrip& strip, TabId id, bool remember);
/// Never inside the pinned tabs. The tab becomes active when asked, or when the strip has no active tab.
void insert_tab_record(TabStrip& strip, TabInfo tab, TabPlacement placement, bool activate);
/// A pinned tab becomes the last pinned one, an unpinned one the first unpinned one. False: no such tab.
bool set_tab_pinned(TabStrip& strip, TabId id, bool pinned);
/// The tab leaves its group and stands right after what is left of it. False when it was in none.
bool ungroup_tab(TabStrip& strip, TabId id);
/// Pinned tabs stay in front; a grouped tab dropped among strangers leaves its group. True when its place changed.
bool move_tab(TabStrip& strip, TabId id, size_t to);
/// The group's tabs as one block, never inside another group. True when the block's place changed.
bool move_group(TabStrip& strip, TabId group, size_t to);
/// The first colour that no group of the strip has, or one by the count of groups when all are taken.
std::string new_group_color(const TabStrip& strip);
/// Puts an unpinned tab into `group`, or into a new group with an id from `new_id`. The tab's group afterwards:
/// none when `group` is not one of the strip's and the tab was in none.
std::optional<TabId> put_tab_in_group(TabStrip& strip, TabId id, std::optional<TabId> group,
                                      const std::function<TabId()>& new_id);
/// Every tab of the group leaves it; false when the strip has no such group.
bool dissolve_group(TabStrip& strip, TabId group);

}  // namespace tavik::browser
