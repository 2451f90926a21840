#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

// The browser's records that cross to the pages, and the stored session.
namespace tavik::browser {

using TabId = uint64_t;

/// The page area of a window, in logical pixels of its client area.
struct EmbedRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const EmbedRect&) const = default;
};
TAVIK_RECORD(EmbedRect, x, y, w, h)

/// A window's outer corner in physical pixels and its inner size in logical ones.
struct WindowPlace {
    int32_t x = 0;
    int32_t y = 0;
    double w = 0;
    double h = 0;
    bool maximized = false;
    bool operator==(const WindowPlace&) const = default;
};
TAVIK_RECORD(WindowPlace, x, y, w, h, (maximized, defaulted))

struct TabDropTarget {
    std::optional<TabId> id;
    double midpoint = 0;
    bool operator==(const TabDropTarget&) const = default;
};
TAVIK_RECORD(TabDropTarget, id, midpoint)

struct TabDropArea {
    EmbedRect rect;
    std::vector<TabDropTarget> tabs;
    bool operator==(const TabDropArea&) const = default;
};
TAVIK_RECORD(TabDropArea, rect, tabs)

/// Why a tab's address could not be reached, shown on our own page in the place of the site's. `reason` is the
/// listener's (`browser_proxy::ConnectionFailure`), "certificate" for a site whose certificate failed its check, or
/// "failed" where only the engine knows; `detail` is the failure's own text.
struct UnreachablePage {
    std::string reason;
    std::string detail;
    bool operator==(const UnreachablePage&) const = default;
};
TAVIK_RECORD(UnreachablePage, reason, detail)

/// A tab as the registry keeps it and the snapshot sends it.
struct TabInfo {
    TabId id = 0;
    std::string env;
    std::string window;
    std::string url;
    std::string title;
    bool loading = false;
    bool pinned = false;
    bool blank = false;
    bool asleep = false;
    std::optional<std::string> crashed;
    bool unresponsive = false;
    bool audible = false;
    bool muted = false;
    bool can_go_back = false;
    bool can_go_forward = false;
    std::optional<TabId> group;
    bool readerable = false;
    bool reader = false;
    bool translated = false;
    /// The registrable site of `url`, in a snapshot; empty where it has none.
    std::string site;
    /// The last load reached no site; `url` is the address that failed.
    std::optional<UnreachablePage> unreachable;
    bool operator==(const TabInfo&) const = default;
};
TAVIK_RECORD(TabInfo, id, env, window, url, title, loading, pinned, blank, asleep, crashed, unresponsive, audible,
             muted, can_go_back, can_go_forward, group, readerable, reader, translated, site, (unreachable, defaulted))

/// The group colours, in the order in which new groups take them.
inline constexpr std::array<std::string_view, 9> group_colors{"grey", "blue",   "red",  "yellow", "green",
                                                              "pink", "purple", "cyan", "orange"};

struct TabGroup {
    TabId id = 0;
    std::string env;
    std::string window;
    std::string title;
    std::string color;
    bool collapsed = false;
    bool operator==(const TabGroup&) const = default;
};
TAVIK_RECORD(TabGroup, id, env, window, title, color, collapsed)

struct TempEnvInfo {
    std::string id;
    std::string name;
    bool operator==(const TempEnvInfo&) const = default;
};
TAVIK_RECORD(TempEnvInfo, id, name)

struct WindowView {
    std::string label;
    std::string env;
    std::optional<TabId> active;
    size_t closed_count = 0;
    bool operator==(const WindowView&) const = default;
};
TAVIK_RECORD(WindowView, label, env, active, closed_count)

struct TabsSnapshot {
    std::vector<TabInfo> tabs;
    std::string current_env;
    std::optional<TabId> active;
    bool incognito = false;
    size_t closed_count = 0;
    std::vector<TempEnvInfo> temp_envs;
    std::vector<TabGroup> groups;
    std::vector<WindowView> windows;
};
TAVIK_RECORD(TabsSnapshot, tabs, current_env, active, incognito, closed_count, temp_envs, groups, windows)

// The session kept under `browser.session`.

struct SavedTab {
    std::string url;
    std::string title;
    bool pinned = false;
    /// An index into its environment's `groups`.
    std::optional<uint64_t> group;
    bool operator==(const SavedTab&) const = default;
};
TAVIK_RECORD(SavedTab, url, title, pinned, (group, omit_empty))

struct SavedGroup {
    std::string title;
    std::string color;
    bool collapsed = false;
    bool operator==(const SavedGroup&) const = default;
};
TAVIK_RECORD(SavedGroup, title, color, collapsed)

struct SavedEnv {
    std::string id;
    /// An index into `tabs`.
    std::optional<uint64_t> active;
    std::vector<SavedTab> tabs;
    std::vector<SavedGroup> groups;
    bool operator==(const SavedEnv&) const = default;
};
TAVIK_RECORD(SavedEnv, id, (active, defaulted), tabs, (groups, omit_empty, defaulted))

struct SavedWindow {
    SavedEnv tabs;
    std::optional<WindowPlace> place;
    bool operator==(const SavedWindow&) const = default;
};
TAVIK_RECORD(SavedWindow, tabs, (place, omit_empty))

struct SavedSession {
    std::string current;
    std::vector<SavedEnv> envs;
    std::vector<SavedWindow> windows;
    bool operator==(const SavedSession&) const = default;
};
TAVIK_RECORD(SavedSession, current, envs, (windows, omit_empty, defaulted))

}  // namespace tavik::browser
