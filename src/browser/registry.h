#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "browser/records.h"

// Every browser window, tab strip, tab and group of the run, behind one lock. The lock is held for short reads and
// changes only: never across a call into a page or window, an event, a wait or a database statement.
namespace tavik::browser {

inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view default_env = "default";
/// `ClosedTab::index` of a tab that has no place to go back to.
inline constexpr size_t no_position = std::numeric_limits<size_t>::max();
inline constexpr size_t closed_tabs_kept = 20;

struct ClosedTab {
    std::string url;
    size_t index = no_position;
    bool operator==(const ClosedTab&) const = default;
};

/// The tabs of one window showing one environment.
struct TabStrip {
    std::optional<TabId> active;
    /// (opener, the last tab opened from it)
    std::optional<std::pair<TabId, TabId>> opener_run;
    std::string env;
    std::string window;
    /// Left to right; pinned tabs first.
    std::vector<TabInfo> tabs;
    /// Oldest first, at most `closed_tabs_kept`.
    std::vector<ClosedTab> closed;
    std::vector<TabGroup> groups;

    TabInfo* find_tab(TabId id);
    const TabInfo* find_tab(TabId id) const;
    std::optional<size_t> index_of(TabId id) const;
    TabGroup* find_group(TabId group);
    size_t pinned_count() const;
};

struct WindowEntry {
    std::optional<EmbedRect> rect;
    std::optional<TabId> fullscreen_tab;
    std::string label;
    std::string env;
    /// The last environment other than a temporary one that the window showed.
    std::string last_env;
    std::optional<WindowPlace> place;
    bool shown = false;
    bool returning = false;
};

/// Where a tab stood in `main` when it left for a detached window.
struct ReturnSpot {
    std::optional<TabId> prev_tab;
    std::optional<TabId> next_tab;
    size_t index = 0;
};

bool is_temp_env(std::string_view env);
/// A tab whose page the registry counts as made: neither blank nor asleep.
inline bool is_live(const TabInfo& tab) {
    return !tab.blank && !tab.asleep;
}
/// "tavik-browser-<id>": the name that a tab's page goes by, which its `Tab` holds.
std::string tab_page_label(TabId id);
/// The tab whose page goes by this name, as the page's events and downloads name it.
std::optional<TabId> tab_of_page_label(std::string_view label);

TabStrip new_strip(std::string window, std::string env);
WindowEntry new_window_entry(std::string label, std::string env);

/// Restores the group rules of a strip: pinned tabs have no group, a group's tabs are contiguous, a group without
/// tabs is gone, and the active tab's group is open.
void normalize_groups(TabStrip& strip);

/// Equal in every field of the record.
inline bool tab_status_eq(const TabInfo& a, const TabInfo& b) {
    return a == b;
}

struct TabsState {
    std::vector<TabStrip> strips;
    /// The first is always `main`.
    std::vector<WindowEntry> windows;
    std::vector<TempEnvInfo> temp_envs;
    std::map<TabId, ReturnSpot> tab_side_table;
    /// Hands out the ids of tabs and of groups alike.
    TabId next_tab_id = 1;
    uint32_t temp_env_counter = 0;
    bool incognito = false;

    /// One window `main` showing `default`, with one empty strip.
    static TabsState initial();

    TabId take_id() { return next_tab_id++; }

    TabStrip* find_strip(std::string_view window, std::string_view env);
    /// Made empty and appended when missing.
    TabStrip& tab_strip_entry(std::string_view window, std::string_view env);
    WindowEntry* find_window(std::string_view label);
    /// The window's current environment; `main`'s when no window has the label.
    std::string window_env(std::string_view label) const;
    std::optional<TabId> window_active_tab(std::string_view label) const;
    /// Whether the environment is one of the run's open temporary environments.
    bool lists_temp_env(std::string_view env) const;
    bool window_has_no_tabs(std::string_view label) const;
    /// (window, environment) of the strip that holds the tab.
    std::optional<std::pair<std::string, std::string>> tab_strip_of(TabId id) const;
    std::optional<std::string> tab_env_of(TabId id) const;
    TabInfo* find_tab(TabId id);
    const TabInfo* find_tab(TabId id) const;
    TabStrip* strip_of_tab(TabId id);
    /// Where the tab's visits are recorded: none for a temporary environment, and for `default` in private mode.
    std::optional<std::string> history_env_of_tab(TabId id) const;
    WindowView window_view(const WindowEntry& window) const;
    /// Tabs that have a page: neither blank nor asleep.
    std::vector<TabId> live_tabs() const;
};

/// The registry of the run. A failure inside a locked section leaves it usable: the lock is a plain mutex.
class TabRegistry {
public:
    class Locked {
    public:
        explicit Locked(TabRegistry& registry) : lock_(registry.mutex_), state_(registry.state_) {}
        TabsState* operator->() { return &state_; }
        TabsState& operator*() { return state_; }

    private:
        std::unique_lock<std::mutex> lock_;
        TabsState& state_;
    };

    Locked lock() { return Locked(*this); }

private:
    std::mutex mutex_;
    TabsState state_ = TabsState::initial();
};

}  // namespace tavik::browser
