#pragma once

#include <atomic>
#include <functional>

#include "browser/page_focus.h"
#include "browser/registry.h"
#include "browser/session.h"
#include "commands/command_table.h"
#include "desktop/lock_flag.h"
#include "platform/tab_pages.h"

// Where a window's pages go: the active one over the page area that the window's own page reports, the others
// hidden until they are shown.
namespace tavik::browser {

/// A page is never laid out smaller than this, in logical pixels.
inline constexpr double min_page_side = 80;
/// That rectangle of a page, grown to `min_page_side` where it is smaller.
platform::PageRect at_least_min(double x, double y, double w, double h);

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

/// What a page area's coming asks of the tabs' side: the sleeping tab that it shows wakes.
class WakingTabs {
public:
    virtual Status activate_tab(TabId id) = 0;

protected:
    ~WakingTabs() = default;
};

/// Each window's page area and the pages placed over it, the lock's hiding of them, and the tabs' snapshot with its
/// sending. Its layout lock is taken first, then the registry's for short reads and the page focus's, and is held
/// across the pages' placing; its sending lock is taken first, then the registry's, and is held across the snapshot's
/// event.
class TabLayout final : public PagesLayout {
public:
    TabLayout(TabRegistry& registry, platform::TabPages& pages, platform::Windows& windows, const Events& events,
              Session& session, PageFocus& focus, WakingTabs& tabs)
        : registry_(registry),
          pages_(pages),
          windows_(windows),
          events_(events),
          session_(session),
          focus_(focus),
          tabs_(tabs) {}
    TabLayout(const TabLayout&) = delete;

    TabsSnapshot collect_tab_infos();
    /// Sends the snapshot to the pages, and has the session saved soon.
    void emit_tabs_changed();
    /// Changes the tab's record and tells the pages when that changed anything; false when the tab is gone.
    bool change_tab(TabId id, const std::function<void(TabInfo&)>& change);
    /// Places every window's pages as the registry has them.
    void layout_window() override;
    /// The page area that the window's own page reports; a window without an entry is left alone.
    void set_bounds(const std::string& window, const EmbedRect& rect);
    void hide_page_area(const std::string& window);
    /// While the app is locked: the tabs' pages, the detached windows and the popups are hidden.
    void hide_for_lock();
    /// Set while the lock hid the page area; the next shown page area clears it and shows the popups again.
    bool take_page_area_hidden_by_lock() { return page_area_hidden_by_lock_.exchange(false); }

private:
    TabRegistry& registry_;
    platform::TabPages& pages_;
    platform::Windows& windows_;
    const Events& events_;
    Session& session_;
    PageFocus& focus_;
    WakingTabs& tabs_;
    /// One layout at a time, from its reading of the registry to the last page it places: a layout that read an
    /// older page area (or shown flag) can't then place the pages after one that read the newer.
    std::mutex layout_mutex_;
    std::mutex tabs_sending_mutex_;
    std::atomic<bool> page_area_hidden_by_lock_ = false;
};

/// The tabs' snapshot, and the page area that a browser window's own page reports.
void register_layout_commands(CommandTable& table, TabLayout& layout, const desktop::LockFlag& lock);

}  // namespace tavik::browser
