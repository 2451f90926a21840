#pragma once

#include "base/signals.h"
#include "base/tasks.h"
#include "browser/environments.h"
#include "browser/history.h"
#include "browser/layout.h"
#include "browser/reading/reading_flags.h"
#include "browser/registry.h"
#include "browser_proxy/local_proxy.h"
#include "platform/tab_pages.h"

// What a tab's page tells becomes the tab's record: its address, title, loading, sound and crash, the unreachable
// page in its place, its history visits and its icon.
namespace tavik::browser {

/// What the pages' events ask of the tabs' side: a tab or a popup whose page asked to close goes.
class PageEventTabs {
public:
    virtual Status close_tab(TabId id) = 0;
    /// The page asked to close: it goes when it is a popup.
    virtual void close_popup(const std::string& label) = 0;
    /// The tab's page died: it closes as any page does, with what it kept, and the tab stays, crashed.
    virtual void close_crashed_page(TabId id) = 0;

protected:
    ~PageEventTabs() = default;
};

/// Hears the pages' events. It holds no lock of its own: it takes the registry's for short reads, and the layout's
/// through the layout.
class PageEvents final : public ReadingFlags {
public:
    PageEvents(TabRegistry& registry, platform::TabPages& pages, const browser_proxy::LocalProxies& listeners,
               TaskPool& pool, History& history, Environments& environments, TabLayout& layout, PageEventTabs& tabs);
    PageEvents(const PageEvents&) = delete;

    /// Sets the tab's flags where a value is given, and sends the snapshot when that changed anything. With `holds`,
    /// only while it holds, asked with the registry locked.
    void set_reading_flags(TabId id, std::optional<bool> readerable, std::optional<bool> reader,
                           std::optional<bool> translated, const std::function<bool()>& holds = {}) override;
    /// A tab's page has a new icon, at that page address: for the store of site icons, which reads it from the page.
    Signal<TabId, std::string> page_icon_changed;

private:
    void on_page_event(const platform::PageEvent& event);
    void on_tab_page_event(TabId id, const platform::PageEvent& event);
    void on_load(TabId id, const platform::PageEvent& event);
    void on_title_changed(TabId id, const platform::PageEvent& event);
    /// Why the environment's listener could not reach the address's host, when its latest connection there failed.
    std::optional<browser_proxy::ConnectionFailure> listener_failure(const std::string& env, const std::string& url);
    UnreachablePage unreachable_page(TabId id, const platform::PageEvent& event);

    TabRegistry& registry_;
    platform::TabPages& pages_;
    const browser_proxy::LocalProxies& listeners_;
    TaskPool& pool_;
    History& history_;
    Environments& environments_;
    TabLayout& layout_;
    PageEventTabs& tabs_;
    // Last, so that the pages stop telling and asking before the rest goes.
    Connection page_listening_;
    Connection failure_answering_;
};

}  // namespace tavik::browser
