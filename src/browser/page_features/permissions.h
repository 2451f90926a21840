#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "base/clock.h"
#include "base/record.h"
#include "base/signals.h"
#include "browser/page_features/page_tabs.h"
#include "commands/events.h"
#include "platform/page_permissions.h"
#include "store/database.h"

namespace tavik::browser {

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

enum class PermissionDecision { Allow, Once, Deny, Dismiss };

/// Site permissions: the pages' requests, the prompts that ask the user, and each environment's stored answers.
class SitePermissions {
public:
    SitePermissions(platform::PagePermissions& engine, store::Database& db, const Clock& clock, const Events& events,
                    PageTabs& tabs);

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
    /// The tab's page began a new document: what the last one asked for is over.
    void document_started(TabId tab);
    /// The pages of these tabs have closed: what they asked for is over.
    void forget_pages(const std::vector<TabId>& ids);

private:
    struct Waiting {
        PermissionPrompt prompt;
        std::string env;
        /// The engine's requests that this prompt answers: a page may ask again while it waits.
        std::vector<uint64_t> requests;
    };

    void on_request(const platform::PermissionRequest& request);
    void emit_prompts();
    void drop_prompts(const std::function<bool(const Waiting&)>& which);
    /// Where a page's answers are kept: its environment, or private mode's answers, which live in memory.
    std::optional<std::string> answer_store(TabId id);
    std::optional<bool> stored_answer(const std::string& store, const std::string& origin, const std::string& kind);
    Status store_answer(const std::string& store, const std::string& origin, const std::string& kind,
                        std::optional<bool> allowed);
    /// Tells the engine which sites of the environments that keep their answers may notify; all when none is named.
    void give_notification_answers(std::optional<std::string> env = std::nullopt);

    platform::PagePermissions& engine_;
    store::Database& db_;
    const Clock& clock_;
    const Events& events_;
    PageTabs& tabs_;

    std::mutex mutex_;
    std::vector<Waiting> waiting_;
    uint64_t next_prompt_id_ = 1;
    /// Origin and kinds that the user waved away this run: not asked again until the program starts anew.
    std::set<std::pair<std::string, std::vector<std::string>>> dismissed_;
    /// Answers of the stores that keep nothing on disk (temporary environments, private mode), by store.
    std::map<std::string, std::map<std::pair<std::string, std::string>, bool>> memory_answers_;
    Connection request_listening_;
};

}  // namespace tavik::browser
