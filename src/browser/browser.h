#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "base/clock.h"
#include "base/scheduler.h"
#include "base/tasks.h"
#include "browser/downloads/downloads.h"
#include "browser/env_tabs.h"
#include "browser/environments.h"
#include "browser/history.h"
#include "browser/layout.h"
#include "browser/page_events.h"
#include "browser/page_features/page_features.h"
#include "browser/page_focus.h"
#include "browser/page_maker.h"
#include "browser/pages.h"
#include "browser/popups.h"
#include "browser/registry.h"
#include "browser/session.h"
#include "browser/sleeping.h"
#include "browser/strip_edits.h"
#include "browser/tab.h"
#include "browser/tab_closer.h"
#include "browser/windows.h"
#include "browser_proxy/browser_proxy.h"
#include "commands/command_table.h"
#include "commands/events.h"
#include "desktop/lock_flag.h"
#include "net/http_client.h"
#include "platform/tab_pages.h"
#include "platform/windows.h"
#include "store/database.h"
#include "store/settings.h"

namespace tavik::browser {

namespace fs = std::filesystem;

/// The built-in browser: its windows, tabs, groups, session and environments. Every operation may be called from
/// any thread but the main loop's, and may wait for it.
///
/// Its parts are built in the order in which they are declared, each from those before it, and go in the reverse
/// order. Where two parts ask each other something (the layout and the page focus, the popups and the site
/// permissions, the environments' tabs and the downloads), the earlier one is given the core as a narrow interface,
/// which the core answers from the later part once it is built; none is called before the constructor ends.
class Browser final : private WindowTabs,
                      private EnvTabSide,
                      private EnvDownloads,
                      private TabPageHooks,
                      private WakingTabs,
                      private PagesLayout,
                      private PageEventTabs,
                      private PopupTabs,
                      private PopupPermission,
                      public SleepingTabs,
                      public TabCloser {
public:
    /// `http` carries our own download requests, which resume downloads and take large ones over.
    Browser(store::Database& db, store::Settings& settings, platform::TabPages& pages, platform::Windows& windows,
            browser_proxy::BrowserProxyService& proxy, Environments& environments, const desktop::LockFlag& app_lock,
            const Events& events, TaskPool& pool, const Clock& clock, const net::HttpClient* http,
            DownloadDesktop download_desktop);
    Browser(const Browser&) = delete;
    ~Browser();

    /// The tabs', windows', environments' and downloads' commands, and the page features'.
    void register_commands(CommandTable& table);

    TabRegistry& registry() { return registry_; }
    /// The tabs as objects, each with what the features keep for it.
    TabTable& tabs() { return tabs_; }

    // The tab registry (activation.cpp).
    Status activate_tab(TabId id) override;

    /// The page areas, the pages placed over them, and the tabs' snapshot with its sending.
    TabLayout& layout() { return layout_; }
    /// The keyboard and fullscreen between the windows' own pages and their tabs' pages.
    PageFocus& focus() { return focus_; }
    /// The pages' events, which keep the tabs' records in step.
    PageEvents& page_events() { return page_events_; }

    // Tab and group commands (tabs.cpp).
    /// A new tab in the window's current environment; its page opens unless it is blank.
    Result<TabId> open_tab(const std::string& window, std::optional<std::string> url, TabPlacement placement,
                           bool activate) override;
    Status close_tab(TabId id) override;
    /// A new tab right after the source, at its address; blank when the source is.
    Result<TabId> duplicate_tab(TabId id);
    /// The newest closed tab of the window's current strip, back at its place; none when there is none.
    Result<std::optional<TabId>> reopen_closed_tab(const std::string& window);
    /// The window's active tab becomes the new-tab page, or a new blank tab opens when it can't.
    Status show_new_tab_page(const std::string& window);
    /// What was typed in the window's address bar: an address, or a search for anything else.
    Status navigate(const std::string& window, const std::string& typed);
    /// A crashed or stuck tab gets a new page at its address.
    Status recover_tab(TabId id);
    /// Every tab of every strip, and so every detached window.
    void close_all_tabs();
    Status collapse_group(TabId group, bool collapsed);
    /// A blank tab at the end of the group.
    Result<TabId> open_tab_in_group(TabId group);

    // Tab pages (pages.cpp), which the tabs make and close through `TabPageMaker`.
    /// Makes the tab's page in its environment and loads `url`. The caller decides what a failure does to the tab.
    Status open_tab_webview(TabId id, const std::string& url) override;
    Status take_form_page(TabId id, const std::string& url) override;
    /// Closes the pages of these tabs; those that have none are skipped.
    void close_tab_webviews(const std::vector<TabId>& ids) override;
    /// At exit, once the session is saved: every tab's page and every popup closes, and the tabs stay as they are.
    void close_every_page();

    /// Popups and links opened in new tabs (popups.h): their own component, which asks the core for a new tab's page.
    Popups& popups() { return popups_; }

    /// Browsing history: visits, their titles, pruning and clearing.
    History& history() { return history_; }

    // Downloads (downloads/): their own component, which asks the browser whose page began one and which listener
    // its environment's pages go through.
    Downloads& downloads() { return downloads_; }

    /// The saved session: its restore at start, its saves.
    Session& session() { return session_; }

    /// Detached windows, and tabs moved and dragged between windows.
    Windows& windows() { return windows_; }

    /// The environments' profiles, page scripts, engine identity and exits.
    Environments& environments() { return environments_; }

    /// What switching, opening, sleeping, clearing and closing an environment does to its tabs and pages.
    EnvironmentTabs& env_tabs() { return env_tabs_; }

    // Page features (page_features/): permissions, zoom, the context menu, snapshots, tracking prevention.
    PageFeatures& page_features() { return page_features_; }

private:
    store::Database& db_;
    store::Settings& settings_;
    platform::TabPages& pages_;
    platform::Windows& desktop_windows_;
    browser_proxy::BrowserProxyService& proxy_;
    const desktop::LockFlag& app_lock_;
    const Events& events_;
    TaskPool& pool_;
    const Clock& clock_;
    Environments& environments_;
    TabRegistry registry_;
    TabTable tabs_{registry_, pages_};
    TabPageMaker page_maker_;
    History history_;
    Session session_;
    // The focus first, which asks the layout to place the pages again through the core; the layout, made after it,
    // moves the keyboard and ends fullscreen through it.
    PageFocus focus_;
    TabLayout layout_;
    PageEvents page_events_;
    Windows windows_;

    // The layout's and the page focus's, for the windows, the environments' tabs and the core's own steps.
    void layout_window() override { layout_.layout_window(); }
    void emit_tabs_changed() override { layout_.emit_tabs_changed(); }
    bool change_tab(TabId id, const std::function<void(TabInfo&)>& change) override {
        return layout_.change_tab(id, change);
    }
    void forget_tab_focus(TabId id) override { focus_.forget_tab_focus(id); }

    // Tabs.
    /// A tab whose page could not be made goes again, unremembered.
    void drop_unopened_tab(TabId id);
    /// The tab's page made anew at `url`; on failure the tab is left without one.
    Status open_new_page(TabId id, const std::string& url);

    // What the making and closing of pages asks of the rest (pages.cpp).
    void close_popups_of(const std::vector<TabId>& ids) override;
    void new_page_shown(TabId id, const std::string& window) override;
    void pages_closed(const std::vector<TabId>& ids) override;
    /// The page events' word that a page asked to close.
    void close_popup(const std::string& label) override { popups_.close_popup(label); }
    void close_crashed_page(TabId id) override;

    // Popups, before the page features, whose view of the tabs asks them for popups' openers and new tabs. Whether
    // a site may open windows by itself they ask the site permissions through the core.
    bool popups_allowed(TabId tab, const std::string& page_url) override {
        return page_features_.permissions().popups_allowed(tab, page_url);
    }
    Popups popups_;

    PageFeatures page_features_;

    // Environments' tabs, which end a temporary environment's downloads and count and clear an environment's
    // through the core.
    void forget_private_permissions() override;
    void forget_env_permissions(const std::string& env) override;
    void interrupt_env(const std::string& env) override { downloads_.interrupt_env(env); }
    uint64_t count_finished_downloads(const std::string& env) override { return downloads_.count_finished(env); }
    void clear_env_downloads(const std::string& env) override { downloads_.clear_env(env); }
    EnvironmentTabs env_tabs_;

    // Downloads. Last, so that they go first: their threads call back into the rest.
    /// Whose page began a download: its tab, the window to ask over, and whether private mode keeps it out of the
    /// table.
    DownloadOrigin download_origin(const platform::DownloadStart& start);
    Downloads downloads_;
    /// The pages' requests for new windows, which the popups answer: taken back first.
    Connection new_window_answering_;
};

/// The tab, group, layout and navigation commands (tab_commands.cpp).
void register_tab_commands(CommandTable& table, Browser& browser, const desktop::LockFlag& lock,
                           platform::TabPages& pages, TaskPool& pool);

}  // namespace tavik::browser
