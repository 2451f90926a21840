#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "browser/environments.h"
#include "browser/registry.h"
#include "browser/tab.h"
#include "platform/tab_pages.h"
#include "platform/windows.h"

// The making and closing of the tabs' pages.
namespace tavik::browser {

/// What the making and closing of a tab's page asks of the rest of the browser.
class TabPageHooks {
public:
    /// Closes the popups that these tabs' pages opened, directly or through other popups.
    virtual void close_popups_of(const std::vector<TabId>& ids) = 0;
    /// The tab's new page was placed in its shown window, and takes the keyboard next.
    virtual void new_page_shown(TabId id, const std::string& window) = 0;
    /// These tabs' pages have closed, or they had none.
    virtual void pages_closed(const std::vector<TabId>& ids) = 0;

protected:
    ~TabPageHooks() = default;
};

/// Gives a tab of the registry its page, in its environment's profile, placed where the registry says, and closes the
/// pages of tabs, with their popups. Callable from any thread but the main loop's; it waits for the main loop.
class TabPageMaker {
public:
    TabPageMaker(TabRegistry& registry, TabTable& tabs, platform::TabPages& pages, platform::Windows& windows,
                 Environments& environments, TabPageHooks& hooks)
        : registry_(registry),
          tabs_(tabs),
          pages_(pages),
          windows_(windows),
          environments_(environments),
          hooks_(hooks) {}
    TabPageMaker(const TabPageMaker&) = delete;

    /// Makes the tab's page in its environment, unless it has a live one, and loads `url` into it. The caller
    /// decides what a failure does to the tab. With `sent_form`, the page is the one that the engine made for a form
    /// sent to a new window at `url`, which sends the form and loads nothing more.
    Status open(TabId id, const std::string& url, bool sent_form = false);
    /// Closes the pages of these tabs, and the popups they opened; those that have no page are skipped.
    void close(const std::vector<TabId>& ids);

private:
    void show(const Tab& tab, const std::string& window, const EmbedRect& rect);

    TabRegistry& registry_;
    TabTable& tabs_;
    platform::TabPages& pages_;
    platform::Windows& windows_;
    Environments& environments_;
    TabPageHooks& hooks_;
};

}  // namespace tavik::browser
