#pragma once

#include <memory>

#include "base/signals.h"
#include "browser/page_features/context_menu.h"
#include "browser/page_features/page_tools.h"
#include "browser/page_features/permissions.h"
#include "browser/page_features/zoom.h"
#include "commands/command_table.h"
#include "desktop/lock_flag.h"
#include "platform/tab_pages.h"

// What the browser does around each page: site permissions with their prompts and stored answers, zoom per site,
// the context menu's own items, snapshots, developer tools, tracking prevention and form autofill.
namespace tavik::browser {

/// The page features, each built with what it uses, and the commands of them all.
class PageFeatures {
public:
    PageFeatures(platform::TabPages& pages, store::Database& db, store::Settings& settings, const Events& events,
                 const Clock& clock, const desktop::LockFlag& app_lock, std::unique_ptr<PageTabs> tabs);

    SitePermissions& permissions() { return permissions_; }
    SiteZoom& zoom() { return zoom_; }
    ContextMenu& context_menu() { return context_menu_; }
    PageTools& tools() { return tools_; }

    /// The pages of these tabs have closed, or went to the new-tab page: their waiting prompts are over.
    void forget_pages(const std::vector<TabId>& ids);

    void register_commands(CommandTable& table);

private:
    void on_page_event(const platform::PageEvent& event);

    const desktop::LockFlag& app_lock_;
    std::unique_ptr<PageTabs> tabs_;
    SitePermissions permissions_;
    SiteZoom zoom_;
    ContextMenu context_menu_;
    PageTools tools_;
    Connection page_listening_;
};

}  // namespace tavik::browser
