#pragma once

#include "browser/page_features/page_tabs.h"
#include "browser/popup_links.h"
#include "platform/tab_pages.h"

namespace tavik::browser {

/// The page features' view of the tabs: short reads of the registry, the tabs' objects, and the popups' openers and
/// new tabs through the popups.
class BrowserPageTabs final : public PageTabs {
public:
    BrowserPageTabs(TabRegistry& registry, TabTable& tabs, PopupLinks& popups, platform::TabPages& pages)
        : registry_(registry), tabs_(tabs), popups_(popups), pages_(pages) {}

    std::optional<TabEnv> tab_env(TabId tab) override;
    TabEnv window_env(const std::string& window) override;
    std::optional<TabId> popup_opener(const std::string& label) override;
    std::optional<std::string> active_page(const std::string& window) override;
    std::string window_of(TabId tab) override;
    void open_in_new_tab(std::string url, TabId opener, bool foreground) override;
    TabTable& tab_table() override;

private:
    TabRegistry& registry_;
    TabTable& tabs_;
    PopupLinks& popups_;
    platform::TabPages& pages_;
};

}  // namespace tavik::browser
