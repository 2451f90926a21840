#pragma once

#include "browser/browser.h"

// Detached browser windows: their placement, their strips, and where their tabs go back to.
namespace tavik::browser {

inline constexpr std::string_view return_error_event = "browser://return-error";
inline constexpr int min_window_width = 640;
inline constexpr int min_window_height = 420;

/// With the registry locked: the window's strips and its entry are gone, and the addresses they held join the
/// recently-closed lists of `main`. The ids of the tabs that had a page. Nothing happens to `main`.
std::vector<TabId> drop_window_strips(TabsState& state, const std::string& label);

/// Where a tab that left `main` goes back to: right before its old right neighbour, else right after its old left
/// one, else its old index; none (the end) when it has no spot or `main` has no strip of its environment.
std::optional<size_t> return_index(const TabsState& state, TabId id);

/// The placement rule on what the desktop told: cascaded from the source window, or under the pointer.
NewWindowPlacement place_new_window(const std::optional<platform::WindowState>& source, bool at_cursor,
                                    std::optional<platform::Point> cursor,
                                    const std::vector<platform::Monitor>& monitors);

/// Whether a drop at `point` (physical) is on the window's tab strip or within a strip's height of it: a drag that
/// ends there stays in the strip.
bool near_strip(const platform::WindowState& window, const TabDropArea& area, platform::Point point);

/// Where a drop at `point` (physical) lands in a window's tab strip: the index among its tabs, or none when the
/// point is outside the strip.
std::optional<size_t> drop_index(const platform::WindowState& window, const TabDropArea& area, platform::Point point,
                                 TabId dragged);

void register_window_commands(CommandTable& table, Browser& browser);

}  // namespace tavik::browser
