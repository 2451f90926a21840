#pragma once

#include <map>
#include <mutex>

#include "base/log.h"
#include "base/signals.h"
#include "browser/bindings.h"
#include "browser/passwords/records.h"
#include "browser/passwords/tab_state.h"
#include "browser/popup_links.h"
#include "browser/tab.h"
#include "browser_proxy/environments.h"
#include "commands/command_table.h"
#include "commands/events.h"
#include "desktop/lock_flag.h"
#include "platform/tab_pages.h"
#include "platform/windows.h"
#include "store/audit.h"
#include "store/settings.h"
#include "vault/credentials.h"

// Logins in the built-in browser: the capture of what the user submits, the offers to save or update it, the fill of
// stored logins, generated passwords and one-time codes, and the save bubble.
namespace tavik::browser {

struct PasswordsNeeds {
    TabRegistry& registry;
    /// The tabs' objects, where what it keeps of a tab lives, and the tabs' page events.
    TabTable& tabs;
    /// Where a link that the user opened behind the current tab is told.
    PopupLinks& popups;
    const vault::EncryptionService& encryption;
    const vault::CredentialRows& rows;
    vault::Credentials& credentials;
    store::AuditWriter& audit;
    store::Database& db;
    store::Settings& settings;
    platform::TabPages& pages;
    platform::Windows& windows;
    /// Where a login's environment is looked up, to bind a saved login to it.
    const browser_proxy::BrowserEnvs& environments;
    const desktop::LockFlag& app_lock;
    const Events& events;
    TaskPool& pool;
    const Clock& clock;
};

inline constexpr std::string_view bubble_prefix = "pwbubble-";
/// A prompt's life.
inline constexpr Duration prompt_lifetime = std::chrono::seconds(300);
/// How long a submitted login waits for the sign that it succeeded.
inline constexpr Duration login_confirm_window = std::chrono::seconds(20);
/// How long the account of a two-step login's first step is kept for its second.
inline constexpr Duration username_lifetime = std::chrono::seconds(120);
inline constexpr size_t max_password_bytes = 1024;

/// An offer that waits for the user's answer.
struct PendingPrompt {
    std::string env;
    std::string origin;  ///< the login page's origin and "/"
    std::string site;
    std::string account;
    Secret password;
    /// (credential id, name) for an update.
    std::optional<std::pair<std::string, std::string>> target;
    Duration created{};
    TabId tab_id = 0;
    bool signup = false;
    /// A save or update of it is under way; it goes only once that has succeeded.
    bool answering = false;
};

class Passwords {
public:
    explicit Passwords(PasswordsNeeds needs);
    Passwords(const Passwords&) = delete;

    // Capture (capture.cpp).
    /// One message of a frame's capture world; the frame's address and place are the engine's.
    void handle_capture_message(const platform::CaptureMessage& message);
    /// The tab's prompts go, as its page closes; its Tab has let go of the login and account it waited with.
    void forget_tab_prompts(TabId tab);
    /// As the app locks: nothing captured stays in memory.
    void clear_all_capture();
    /// The save-or-update decision for a login that succeeded, and the prompt it makes.
    void decide_password_prompt(TabId tab, PendingLogin login);
    PromptView build_password_prompt(const std::string& id, const PendingPrompt& prompt);

    // Prompt commands (prompts.cpp).
    std::vector<PromptView> prompts();
    Result<vault::CredentialMeta> save_prompt(const std::string& id, const std::optional<std::string>& account);
    Result<vault::CredentialMeta> update_prompt(const std::string& id);
    Status dismiss_prompt(const std::string& id, bool never);
    Result<std::vector<std::string>> never_list();
    Status never_remove(const std::string& site);

    // Matching (matching.cpp).
    Result<std::vector<MatchedCredential>> match_credentials(const std::string& origin_url);
    Result<std::vector<SearchedCredential>> search_credentials(const std::string& origin_url, const std::string& query);

    // Fill (fill.cpp).
    Status fill(const CallingWindow& caller, const std::string& cred_id, bool allow_cross_env);
    Status fill_totp(const CallingWindow& caller, const std::string& cred_id, bool allow_cross_env);
    Status fill_selected(const CallingWindow& caller, const FillRequest& request);
    Status fill_generated(const CallingWindow& caller, const FillGeneratedRequest& request);
    /// The audit row of a save or an update from a prompt.
    void audit_browser_fill(const std::string& capability, const std::string& credential, const std::string& domain,
                            const std::string& env, Duration started);

    // Password rules (site_rules.cpp).
    Result<std::optional<SiteRules>> password_rules(const CallingWindow& caller, TabId tab,
                                                    const std::string& page_url);

    // The save bubble (bubble.cpp).
    Status show_bubble(const CallingWindow& caller, const Anchor& anchor, const Json& payload,
                       std::optional<bool> activate);
    Status present_bubble(const CallingWindow& caller, double height);
    Status hide_bubble_for(const CallingWindow& caller);
    Json bubble_payload(const CallingWindow& caller);
    void hide_pw_bubble(const std::string& bubble);

private:
    struct LiveTab {
        std::string label;
        std::string address;
    };
    struct Bubble {
        Json payload;
        Anchor anchor;
        uint64_t seq = 0;
        std::optional<bool> activate;
        bool shown = false;
    };

    // Guards (guards.cpp).
    /// The page of the window's active tab, when that tab is live: neither asleep nor crashed.
    std::optional<std::string> active_tab_page(const std::string& window);
    std::optional<TabId> active_tab_id(const std::string& window);
    /// The active tab is still the chosen one and shows the confirmed page; its page and address.
    Result<LiveTab> check_tab_identity(const std::string& window, TabId tab, const std::string& confirmed,
                                       std::string_view switched_text);
    std::string window_env(const std::string& window);
    /// Runs the script only while the top document still has this address (or, for `origin_only`, this origin):
    /// the check and the fill are one step in the page, so a navigation in between gets nothing.
    Status run_guarded(const std::string& page, const std::string& address, const Secret& script, bool origin_only);

    // Capture.
    void on_submit(TabId tab, const std::string& env, const std::string& tab_url, const Json& message,
                   const std::string& url);
    void on_username(TabId tab, const Json& message, const std::string& url);
    /// The tab's pending login while it is younger than the confirmation window and `sign` holds for its document;
    /// an older one goes without a prompt.
    std::optional<PendingLogin> take_pending_login(TabId tab, const std::function<bool(const std::string&)>& sign);
    void on_gone(TabId tab, const std::string& doc);
    void on_page(TabId tab, const std::string& doc, bool has_password);
    void emit_cleared(const std::vector<std::string>& ids);
    bool offer_save_enabled();
    bool never_listed(const std::string& site);
    std::optional<std::string> bindable_env(const std::string& env);
    /// `stored_credential` is set once the credential exists.
    Result<vault::CredentialMeta> save_captured(const PendingPrompt& prompt, const std::string& account,
                                                Duration started, bool& stored_credential);
    Result<vault::CredentialMeta> update_captured(const PendingPrompt& prompt, Duration started);
    /// The site's name for a new credential, with the account or a number after it when that is taken.
    Result<std::string> free_credential_name(const std::string& site, const std::string& account);
    /// A copy of the live prompt, marked as being answered; an expired one goes.
    Result<PendingPrompt> claim_password_prompt(const std::string& id);
    /// The prompt goes once its answer is stored; after a failure it stays, to be answered again.
    void settle_password_prompt(const std::string& id, bool answered);

    // Fill.
    /// What a fill of the active tab's page without a confirmed address fills, where, and for which site.
    struct DirectFill {
        vault::CredentialRow row;
        vault::GenericPwValue value;
        std::string page;
        std::string address;
        std::string site;
        std::string env;
        bool cross_env = false;
        Duration started{};
    };
    Result<DirectFill> prepare_direct_fill(const CallingWindow& caller, const std::string& cred_id,
                                           bool allow_cross_env);
    Result<vault::CredentialRow> fill_row(const std::string& cred_id, std::string_view missing_text,
                                          std::string_view kind_text);
    Result<vault::GenericPwValue> open_value(const vault::CredentialRow& row);
    /// The page's origin joins the credential's addresses, so that it matches from now on.
    Status associate_origin(const vault::CredentialRow& row, const std::string& address);
    /// An audit row whose failure is only logged.
    void audit_fill(std::string capability, std::vector<std::string> names, Json input, std::string response,
                    int64_t duration_ms);
    /// An audit row whose failure is the command's.
    Status insert_fill_audit(std::string capability, std::vector<std::string> names, Json input, std::string response);

    // The bubble.
    void watch_bubble(std::string bubble, std::string window, uint64_t seq);
    void on_window_event(const std::string& label, platform::WindowEvent event);

    PasswordsNeeds needs_;
    CredentialBindings bindings_;

    /// Guards the prompts; what each tab waits with is on its Tab.
    std::mutex capture_mutex_;
    std::map<std::string, PendingPrompt> pending_prompts_;

    std::mutex bubbles_mutex_;
    std::map<std::string, Bubble> bubbles_;
    uint64_t bubble_seq_ = 0;
    Connection capture_listening_;
    Connection page_closed_listening_;
    Connection window_listening_;
};

void register_password_commands(CommandTable& table, Passwords& passwords);

/// Where the save bubble stands and how large it is, in physical pixels, beside the anchor in its browser window.
platform::Rect bubble_geometry(const Anchor& anchor, double height, const platform::WindowState& owner);

/// Overwrites the text of a member before the value goes, where it held a secret.
void wipe_text_member(Json& value, std::string_view key);

/// The part of a page address that fills and prompts keep: scheme, host and a port other than the default, then
/// "/"; none but for http and https.
std::optional<std::string> login_origin(std::string_view address);

}  // namespace tavik::browser
