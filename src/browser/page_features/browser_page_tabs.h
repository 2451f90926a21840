#pragma once

#include "browser/page_features/page_tabs.h"
#include "platform/tab_pages.h"

namespace tavik::browser {

class Browser;

/// The page features' view of the browser's tabs: short reads of its registry, and new tabs opened through it.
class BrowserPageTabs final : public PageTabs {
public:
    BrowserPageTabs(Browser& browser, platform::TabPages& pages);

    std::optional<TabEnv> tab_env(TabId tab) override;
    TabEnv window_env(const std::string& window) override;
    std::optional<TabId> popup_opener(const std::string& label) override;
    std::optional<std::string> active_page(const std::string& window) override;
    std::string window_of(TabId tab) override;
    void open_in_new_tab(std::string url, TabId opener, bool foreground) override;
    TabTable& tab_table() override;

private:
    Browser& browser_;
    platform::TabPages& pages_;
};

}  // namespace tavik::browser
