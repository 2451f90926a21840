#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/signals.h"
#include "base/tasks.h"
#include "browser/environments.h"
#include "browser/history.h"
#include "browser/registry.h"
#include "browser/session.h"
#include "browser/strip_edits.h"
#include "browser/windows.h"
#include "browser_proxy/browser_proxy.h"
#include "commands/command_table.h"
#include "desktop/lock_flag.h"
#include "platform/tab_pages.h"
#include "store/database.h"

// What switching, opening, sleeping, clearing and closing an environment does to its tabs, windows and pages.
namespace tavik::browser {

/// What an environment's change asks of the tabs' side: tabs opened and activated, their pages made and closed, the
/// layout and snapshot, the windows' keyboard memory, and the site answers that go with an environment's data.
class EnvTabSide {
public:
    virtual Result<TabId> open_tab(const std::string& window, std::optional<std::string> url, TabPlacement placement,
                                   bool activate) = 0;
    virtual Status activate_tab(TabId id) = 0;
    /// Changes the tab's record and tells the pages when that changed anything; false when the tab is gone.
    virtual bool change_tab(TabId id, const std::function<void(TabInfo&)>& change) = 0;
    /// Makes the tab's page in its environment and loads `url`.
    virtual Status open_tab_webview(TabId id, const std::string& url) = 0;
    /// Closes the pages of these tabs, and the popups they opened; those that have none are skipped.
    virtual void close_tab_webviews(const std::vector<TabId>& ids) = 0;
    virtual void layout_window() = 0;
    virtual void emit_tabs_changed() = 0;
    virtual void forget_tab_focus(TabId id) = 0;
    /// Private mode ended: what its sites were allowed goes with its data.
    virtual void forget_private_permissions() = 0;
    /// The environment is deleted: its sites' stored answers go.
    virtual void forget_env_permissions(const std::string& env) = 0;

protected:
    ~EnvTabSide() = default;
};

/// What an environment's end and its data's clearing ask of the downloads, which are made after everything else.
class EnvDownloads {
public:
    /// The environment's downloads in progress end with its engine.
    virtual void interrupt_env(const std::string& env) = 0;
    /// How many of its finished downloads the table holds.
    virtual uint64_t count_finished_downloads(const std::string& env) = 0;
    /// Its downloads leave the table.
    virtual void clear_env_downloads(const std::string& env) = 0;

protected:
    ~EnvDownloads() = default;
};

/// The environments' tabs and windows: switching between environments, temporary ones, private mode of `default`,
/// sleeping, deleting and clearing an environment, the pages' memory by environment, and closing them all at exit.
/// An environment whose exit's time zone moved gets its pages anew. Every method may be called from any thread but
/// the main loop's; none holds the registry's lock across a call into a page, a window or an event.
class EnvironmentTabs {
public:
    EnvironmentTabs(TabRegistry& registry, Environments& environments, browser_proxy::BrowserProxyService& proxy,
                    platform::TabPages& pages, Windows& windows, Session& session, History& history,
                    EnvDownloads& downloads, EnvTabSide& tabs, TaskPool& pool, const Clock& clock);
    EnvironmentTabs(const EnvironmentTabs&) = delete;

    Status switch_env(const std::string& window, const std::string& env);
    /// Before exit: every environment's pages close after the session is saved.
    void shutdown();
    /// A new temporary environment, made current in `main` with one empty tab: its id.
    Result<std::string> open_temp_env(const std::string& window);
    /// Ends a temporary environment: its tabs, detached windows, exit entry, profile and, soon after, its folder.
    void close_env(const std::string& env);
    /// Closes the pages of the window's current environment (every page of `default` in private mode, whose data
    /// then goes), and the window when it is detached.
    void shutdown_env(const std::string& window);
    /// Every page of the environment in every window; its detached windows close.
    void close_env_pages(const std::string& env);
    /// Its pages close and its tabs stay, asleep.
    Status sleep_env(const std::string& env);
    /// Private mode of `default`: the window's pages of the other mode close first.
    Status set_incognito(const std::string& window, bool on);
    /// The saved environment's row, password and extension choices go, and so do its pages and exit.
    Status delete_env(const std::string& env);
    /// What the pages of each environment hold of memory.
    BrowserMemory env_memory();

    // Environment data (env_data.cpp).
    Result<DataUsage> data_usage(const std::string& window);
    Result<ClearReport> clear_data(const std::string& window, const ClearSelection& selection);

private:
    /// The environment's exit's time zone moved: its pages open again in it.
    void reopen_env_pages(const std::string& env, const std::string& zone);

    TabRegistry& registry_;
    Environments& environments_;
    browser_proxy::BrowserProxyService& proxy_;
    platform::TabPages& pages_;
    Windows& windows_;
    Session& session_;
    History& history_;
    EnvDownloads& downloads_;
    EnvTabSide& tabs_;
    TaskPool& pool_;
    const Clock& clock_;
    Connection time_zone_listening_;
};

/// Environments, their tabs and data, fingerprints and credential bindings (env_commands.cpp).
void register_env_commands(CommandTable& table, EnvironmentTabs& env_tabs, TabRegistry& registry,
                           Environments& environments, browser_proxy::BrowserProxyService& proxy, store::Database& db,
                           const desktop::LockFlag& lock, platform::TabPages& pages, const Clock& clock);

}  // namespace tavik::browser
