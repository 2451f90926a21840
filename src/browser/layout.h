#pragma once

#include "browser/registry.h"
#include "platform/tab_pages.h"

// Where a window's pages go: the active one over the page area that the window's own page reports, the others
// hidden until they are shown.
namespace tavik::browser {

/// A page is never laid out smaller than this, in logical pixels.
inline constexpr double min_page_side = 80;

/// What laying out one window reads from the registry.
struct LayoutView {
    std::optional<TabId> active;
    /// The page area is shown, and the active tab, if any, has not crashed.
    bool visible = false;
    std::optional<EmbedRect> rect;
    std::optional<TabId> fullscreen_tab;
    /// Every tab of the window's strips, of every environment, that has a page: neither blank nor asleep.
    std::vector<TabId> live;
};

struct WindowLayout {
    /// One for each live tab: where its page goes, or none to hide it.
    std::vector<std::pair<TabId, std::optional<platform::PageRect>>> places;
    /// The fullscreen tab that is no longer shown and must leave fullscreen.
    std::optional<TabId> leave_fullscreen;
    /// Who gets the keyboard.
    std::optional<TabId> focus_target;
};

LayoutView layout_view(const TabsState& state, std::string_view label);
/// `fullscreen_size`: the window's inner size in logical pixels, when it could be read.
WindowLayout plan_window_layout(const LayoutView& view, std::optional<platform::PageRect> fullscreen_size);

}  // namespace tavik::browser
