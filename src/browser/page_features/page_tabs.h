#pragma once

#include <optional>
#include <string>

#include "browser/registry.h"
#include "browser/tab.h"

namespace tavik::browser {

/// The environment that a tab or window browses in, and whether the browser is in private mode then.
struct TabEnv {
    std::string env;
    bool private_mode = false;
};

/// What the page features ask of the tabs.
class PageTabs {
public:
    virtual ~PageTabs() = default;

    /// None for a tab that is gone.
    virtual std::optional<TabEnv> tab_env(TabId tab) = 0;
    virtual TabEnv window_env(const std::string& window) = 0;
    /// The tab whose page opened the popup with this page label.
    virtual std::optional<TabId> popup_opener(const std::string& label) = 0;
    /// The page label of the window's active tab, while it shows a live page.
    virtual std::optional<std::string> active_page(const std::string& window) = 0;
    /// The window whose strip holds the tab; the main window for a tab in none.
    virtual std::string window_of(TabId tab) = 0;
    virtual void open_in_new_tab(std::string url, TabId opener, bool foreground) = 0;
    /// The tabs' objects, where a feature keeps what it keeps for a tab.
    virtual TabTable& tab_table() = 0;
};

}  // namespace tavik::browser
