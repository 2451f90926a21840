#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "base/clock.h"
#include "base/tasks.h"
#include "browser/pages.h"
#include "browser/registry.h"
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
    /// Where the time zone of an environment's exit address is asked (`<ip_info>/<address>/timezone`), through the
    /// environment's own listener. Without a client the time zone is only what the environment names.
    const net::HttpClient* http = nullptr;
    std::string ip_info;
};

/// Where a new tab goes in its strip.
struct TabPlacement {
    enum class Kind { End, After, FromOpener, At };
    Kind kind = Kind::End;
    TabId tab = 0;     ///< After, FromOpener
    size_t index = 0;  ///< At
};

// Strip editing (tabs.cpp).
/// Puts a new tab into the strip at the placement, never among the pinned ones; it becomes the active tab when
/// `activate` is set or the strip has none.
void insert_tab_record(TabStrip& strip, TabInfo record, TabPlacement placement, bool activate);
/// Takes the tab out, remembering it as closed when `remember` is set, and picks the strip's next active tab.
std::optional<TabInfo> remove_tab_from_strip(TabStrip& strip, TabId id, bool remember);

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
    /// The country that the environment's exit showed when its pages last asked, for the fingerprint.
    std::optional<std::string> exit_country(const std::string& env);
    /// The time zone of the city where the environment's exit stands, as last found.
    std::optional<std::string> exit_time_zone(const std::string& env);

    // Page listeners (listeners.cpp).
    /// Gives the keyboard to `target`'s page, or back to the window's own page, as the window's focus memory says.
    void focus_active_tab(const std::string& window, std::optional<TabId> target, std::optional<TabId> active);
    /// The window's page that takes the keyboard: its active tab, when that is shown and has a page.
    std::optional<TabId> focus_target(const std::string& window);
    /// Keyboard to the window's focus target, if it has one.
    void focus_page(const std::string& window);
    /// Ends the tab's page fullscreen; the window stays fullscreen only when its own page asked for it.
    void exit_page_fullscreen(TabId id);
    /// A tab's page has a new icon, at that page address: for the store of site icons, which reads it from the page.
    Signal<TabId, std::string> page_icon_changed;
    /// Forgets the tab in every window's focus memory.
    void forget_tab_focus(TabId id);
    /// The window's own page has the keyboard: no page of it holds focus or gets it back.
    void forget_window_focus(const std::string& window);

    // Popups and links opened in new tabs (popups.cpp).
    /// A new tab next to `opener`: in front and active when `foreground`, else behind the opener's earlier ones.
    Result<TabId> open_tab_near(const std::string& url, TabId opener, bool foreground);
    /// `open_tab_near` in a task of its own; a failure is only logged.
    void spawn_open_in_new_tab(std::string url, TabId opener, bool foreground);
    /// What becomes of a page's wish for a window: a popup of the opener's environment, a new tab, or nothing.
    platform::NewWindowDecision handle_new_window(const platform::NewWindowRequest& request);
    /// The page said that the user opened this link behind the current tab.
    void note_background_link(TabId tab, const std::string& url);
    /// The popups that these tabs' pages opened, directly or through other popups.
    std::vector<std::string> popups_of(const std::vector<TabId>& tabs);
    /// The tab whose page opened the popup.
    std::optional<TabId> popup_opener(const std::string& popup);
    /// These popups have closed.
    void forget_popups(const std::vector<std::string>& labels);

    // Browsing history (history.cpp).
    /// Counts a visit of the tab's environment to `url`, unless the environment keeps no history.
    void record_visit(TabId id, const std::string& url);
    /// The title of a visit already counted; never a new row.
    void update_history_title(const std::string& env, const std::string& url, const std::string& title);

    // Downloads seen from the tab side (pages.cpp).
    /// Whether the tab has a download that is running, paused or can still resume; none while no download store
    /// exists.
    bool has_running_download(TabId id);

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

private:
    BrowserNeeds needs_;
    TabRegistry registry_;

    std::atomic<bool> session_save_enabled_ = false;
    std::atomic<bool> session_save_pending_ = false;

    // Tab pages, their listeners, popups and history.
    void attach_page_listeners();
    /// Changes the tab's record and tells the pages when that changed anything; false when the tab is gone.
    bool change_tab(TabId id, const std::function<void(TabInfo&)>& change);
    Status open_env_profile(platform::WebProfile profile, bool joins_live_page);
    void show_new_page(TabId id, const std::string& window, const EmbedRect& rect);
    void refresh_exit_locale(const std::string& env, uint16_t proxy_port);
    /// After a page of the environment loaded: when its exit's time zone moved, its pages open again in it.
    void recheck_exit_time_zone(const std::string& env);
    void reopen_env_pages(const std::string& env, const std::string& zone);
    std::optional<std::string> look_up_exit_time_zone(const std::string& env, const std::string& address,
                                                      const net::Url& proxy);
    void on_page_event(const platform::PageEvent& event);
    void on_tab_page_event(TabId id, const platform::PageEvent& event);
    void on_page_focused(TabId id);
    bool on_page_key(const platform::PageKeyPress& press);
    void on_page_fullscreen(TabId id, bool entered);
    void on_load(TabId id, const platform::PageEvent& event);
    void on_title_changed(TabId id, const platform::PageEvent& event);
    void open_link_in_tab(std::string url, TabId opener);
    bool take_background_link(TabId tab, const std::string& url);

    struct ExitLocale {
        std::optional<std::string> country;
        Duration probed_at{};
    };
    struct FocusMemory {
        std::optional<TabId> focused_tab;
        std::optional<TabId> seen_active;
        std::optional<TabId> restore_tab;
    };
    struct BackgroundLink {
        std::string url;
        TabId tab = 0;
        Duration at{};
    };
    std::mutex profiles_mutex_;
    std::map<std::string, platform::WebProfile> env_profiles_;
    /// Environments whose time zone is their exit's.
    std::set<std::string> zone_follows_exit_;
    std::mutex exits_mutex_;
    std::map<std::string, ExitLocale> exit_locale_cache_;
    std::map<std::string, std::optional<std::string>> exit_countries_;
    std::map<std::string, std::optional<std::string>> exit_time_zones_;
    std::mutex focus_mutex_;
    std::map<std::string, FocusMemory> window_focus_memory_;
    std::mutex popups_mutex_;
    std::map<std::string, TabId> popup_openers_;
    std::atomic<uint64_t> popup_counter_ = 1;
    std::mutex links_mutex_;
    std::vector<BackgroundLink> background_links_;
};

/// The caller's label when it is `main` or a detached browser window's; the browser refuses every other window.
Result<std::string> check_browser_window_label(const CallingWindow& caller);

void register_browser_commands(CommandTable& table, Browser& browser);
/// The keyboard between a browser window's own page and its tab's page.
void register_page_listener_commands(CommandTable& table, Browser& browser);

}  // namespace tavik::browser
