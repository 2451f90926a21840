#pragma once

#include <filesystem>
#include <functional>

#include "base/clock.h"
#include "base/tasks.h"
#include "browser/environments.h"
#include "browser/registry.h"
#include "browser_proxy/browser_proxy.h"
#include "commands/command_table.h"
#include "commands/events.h"
#include "desktop/lock_flag.h"
#include "platform/tab_pages.h"
#include "platform/windows.h"
#include "store/database.h"
#include "store/settings.h"

namespace tavik::browser {

namespace fs = std::filesystem;

struct BrowserNeeds {
    store::Database& db;
    store::Settings& settings;
    platform::TabPages& pages;
    platform::Windows& windows;
    browser_proxy::BrowserProxyService& proxy;
    const desktop::LockFlag& app_lock;
    const Events& events;
    TaskPool& pool;
    const Clock& clock;
    /// The application's data folder, which holds the environments' profile folders.
    fs::path app_data;
};

/// Where a new tab goes in its strip.
struct TabPlacement {
    enum class Kind { End, After, FromOpener, At };
    Kind kind = Kind::End;
    TabId tab = 0;     ///< After, FromOpener
    size_t index = 0;  ///< At
};

/// The built-in browser: its windows, tabs, groups, session and environments. Every operation may be called from
/// any thread but the main loop's, and may wait for it.
class Browser {
public:
    explicit Browser(BrowserNeeds needs);
    Browser(const Browser&) = delete;
    ~Browser();

    TabRegistry& registry() { return registry_; }
    const BrowserNeeds& needs() const { return needs_; }

    // The tab registry (activation.cpp).
    Status activate_tab(TabId id);
    /// The page area's owner: a window that has a label of ours, un-minimised, shown, focused and raised.
    void bring_window_to_front(const std::string& label);
    /// At most one save waits at a time; changes made while it waits go into it.
    void schedule_session_save();

    // Layout and snapshot (layout.cpp).
    TabsSnapshot collect_tab_infos();
    void emit_tabs_changed();
    void layout_window();

    // Tab and group commands (tabs.cpp).
    /// A new tab in the window's current environment; its page opens unless it is blank.
    Result<TabId> open_tab(const std::string& window, std::optional<std::string> url, TabPlacement placement,
                           bool activate);
    Status close_tab(TabId id);

    // Tab pages (pages.cpp).
    /// Makes the tab's page in its environment and loads `url`. The caller decides what a failure does to the tab.
    Status open_tab_webview(TabId id, const std::string& url);
    /// Closes the pages of these tabs; those that have none are skipped.
    void close_tab_webviews(const std::vector<TabId>& ids);

    // Session (session.cpp).
    /// At start: brings back the saved tabs asleep, then allows saves.
    void restore_session();
    Status save_session();
    /// On the main window's first focus.
    void spawn_restore_browser_windows();

    // Environments (environments.cpp).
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
    /// One environment's visits, or everyone's: how many went.
    Result<uint64_t> clear_env_history(const std::optional<std::string>& env);

    // Detached windows (windows.cpp).
    /// Closes a detached window whose entry and strips have left the registry already.
    void close_browser_window(const std::string& label);

    // Page listeners (listeners.cpp).
    /// The tab is no longer remembered as any window's focused tab or as the one to give the focus back to.
    void forget_tab_focus(TabId id);

private:
    BrowserNeeds needs_;
    TabRegistry registry_;

    std::atomic<bool> session_save_enabled_ = false;
    std::atomic<bool> session_save_pending_ = false;
};

/// The caller's label when it is `main` or a detached browser window's; the browser refuses every other window.
Result<std::string> check_browser_window_label(const CallingWindow& caller);

void register_browser_commands(CommandTable& table, Browser& browser);
/// Environments, their data, fingerprints and credential bindings (env_commands.cpp).
void register_env_commands(CommandTable& table, Browser& browser);

}  // namespace tavik::browser
