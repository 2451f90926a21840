#pragma once

#include <map>
#include <mutex>
#include <set>

#include "base/record.h"
#include "browser/records.h"
#include "commands/command_table.h"
#include "platform/tab_pages.h"

// What the browser does around each page: site permissions with their prompts and stored answers, zoom per site,
// the context menu's own items, snapshots, developer tools, tracking prevention and form autofill.
namespace tavik::browser {

class Browser;

/// The labels of the page's context menu, in the pages' language.
struct MenuText {
    std::string open_link_in_new_tab;
    std::string open_image_in_new_tab;
    std::string search;
    std::string go_to;
    std::string fill;
    std::string fill_more;
    /// "%s" stands for the selected text.
    std::string search_template;
};
TAVIK_CAMEL_RECORD(MenuText, open_link_in_new_tab, open_image_in_new_tab, search, go_to, fill, fill_more,
                   search_template)

struct FillAccount {
    std::string id;
    std::string label;
    bool operator==(const FillAccount&) const = default;
};
TAVIK_RECORD(FillAccount, id, label)

/// A site's wish for permissions, waiting for the user's answer.
struct PermissionPrompt {
    uint64_t id = 0;
    TabId tab_id = 0;
    std::string origin;
    std::string host;
    std::vector<std::string> kinds;
    /// Whether allowing only this once is offered.
    bool once = false;
    /// The position the page would learn is the machine's own, not that of the environment's exit.
    bool geo_warning = false;
};
TAVIK_RECORD(PermissionPrompt, id, tab_id, origin, host, kinds, once, geo_warning)

/// A stored answer of the current environment.
struct SiteSetting {
    std::string origin;
    /// Unique in the list: origin and kind.
    std::string key;
    std::string host;
    std::string kind;
    bool allowed = false;
};
TAVIK_RECORD(SiteSetting, origin, key, host, kind, allowed)

struct SiteSettings {
    bool available = false;
    std::vector<SiteSetting> items;
};
TAVIK_RECORD(SiteSettings, available, items)

/// One stored answer to change: `state` "allow", "deny" or "default" (forgotten: the site asks again).
struct SetItem {
    std::string origin;
    std::string kind;
    std::string state;
};
TAVIK_RECORD(SetItem, origin, kind, state)

/// `browser://context-fill`: the user picked this account in the page's context menu.
struct ContextFill {
    std::string window;
    std::string cred_id;
};
TAVIK_RECORD(ContextFill, window, cred_id)

enum class PermissionDecision { Allow, Once, Deny, Dismiss };

enum class TrackingLevel { None, Basic, Balanced, Strict };
/// Byte for byte one of "none", "basic", "balanced", "strict".
std::optional<TrackingLevel> parse_tracking_level(std::string_view text);
std::string_view tracking_level_name(TrackingLevel level);

/// The host that zoom is kept for: without a leading "www.".
std::string zoom_host(std::string_view url);
/// Into 0.25 … 5; 1 for what is no number.
double clamp_zoom(double factor);
/// What the selected text opens: the address itself when it is one, else none.
std::optional<std::string> selection_address(std::string_view selection);

/// Our items of a page's context menu, in the pages' words.
std::vector<platform::ContextMenuItem> context_menu_items(const MenuText& text,
                                                          const std::vector<FillAccount>& accounts,
                                                          const platform::ContextMenuRequest& request);
/// The zoom kept per host, as `browser.zoom` holds it; what is no host and factor is left out.
std::map<std::string, double> read_zoom_map(std::string_view stored);

class PageFeatures {
public:
    explicit PageFeatures(Browser& browser);

    // Permissions (permissions.cpp).
    std::vector<PermissionPrompt> pending_prompts();
    Status answer_prompt(uint64_t id, const std::string& decision);
    Result<SiteSettings> site_settings(const std::string& window);
    Status set_site_settings(const std::string& window, const std::vector<SetItem>& items);
    /// Whether the page at `page_url` of the tab may open windows by itself, without the person's click. Where its
    /// site has no answer yet, the person is offered one above the page, once.
    bool popups_allowed(TabId tab, const std::string& page_url);
    /// Private mode ended: what its sites were allowed goes with it.
    void forget_private_answers();
    /// A deleted environment's answers go with it.
    void forget_env(const std::string& env);

    // Zoom (zoom.cpp).
    std::map<std::string, double> zoom_list();
    /// False when the window has no page to reset.
    bool reset_zoom(const std::string& window);

    // The context menu (context_menu.cpp).
    void set_menu_text(MenuText text);
    void set_fill_accounts(std::optional<TabId> tab, std::vector<FillAccount> accounts);
    std::vector<platform::ContextMenuItem> menu_items(const platform::ContextMenuRequest& request);

    // Snapshots, developer tools, tracking prevention, form autofill (page_tools.cpp).
    /// The active page of the window, as a PNG data address.
    Result<std::string> snapshot(const std::string& window);
    void open_developer_tools(const std::string& window);
    TrackingLevel tracking_level();
    Status set_tracking_level(const std::string& level);
    bool form_autofill();
    Status set_form_autofill(bool on);

    /// The pages of these tabs have closed, or went to the new-tab page: what they asked and showed is over.
    void forget_pages(const std::vector<TabId>& ids);

private:
    struct Waiting {
        PermissionPrompt prompt;
        std::string env;
        /// The engine's requests that this prompt answers: a page may ask again while it waits.
        std::vector<uint64_t> requests;
    };

    void on_page_event(const platform::PageEvent& event);
    void on_permission_request(const platform::PermissionRequest& request);
    void on_zoom_changed(const platform::PageZoom& zoom);
    void on_menu_choice(const platform::ContextMenuChoice& choice);
    void emit_prompts();
    void drop_prompts(const std::function<bool(const Waiting&)>& which);
    void apply_zoom(TabId id, const std::string& url);
    void load_zoom();
    void save_zoom();
    /// Where a page's answers are kept: its environment, or private mode's answers, which live in memory.
    std::optional<std::string> answer_store(TabId id);
    std::optional<bool> stored_answer(const std::string& store, const std::string& origin, const std::string& kind);
    Status store_answer(const std::string& store, const std::string& origin, const std::string& kind,
                        std::optional<bool> allowed);
    std::optional<std::string> active_page(const std::string& window);
    /// Tells the engine which sites of the environments that keep their answers may notify; all when none is named.
    void give_notification_answers(std::optional<std::string> env = std::nullopt);
    bool geo_warning(const std::string& env);

    Browser& browser_;

    std::mutex prompts_mutex_;
    std::vector<Waiting> waiting_;
    uint64_t next_prompt_id_ = 1;
    /// Origin and kinds that the user waved away this run: not asked again until the program starts anew.
    std::set<std::pair<std::string, std::vector<std::string>>> dismissed_;
    /// Answers of the stores that keep nothing on disk (temporary environments, private mode), by store.
    std::map<std::string, std::map<std::pair<std::string, std::string>, bool>> memory_answers_;

    std::mutex zoom_mutex_;
    std::map<std::string, double> zoom_;
    /// The host that each tab's page shows, where its zoom goes.
    std::map<TabId, std::string> zoom_hosts_;

    std::mutex menu_mutex_;
    std::optional<MenuText> menu_text_;
    std::map<TabId, std::vector<FillAccount>> fill_accounts_;
};

}  // namespace tavik::browser
