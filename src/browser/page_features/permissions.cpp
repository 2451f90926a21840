#include "browser/page_features/permissions.h"
#include "base/log.h"
#include "net/url.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_permissions"};
/// Where private mode of the built-in environment keeps its answers, in memory.
constexpr std::string_view private_store = "default#private";
constexpr std::string_view geolocation = "geolocation";
/// A site that may notify keeps that right until it is taken back: there is no such thing as once.
constexpr std::string_view notifications = "notifications";
/// Windows that a page opens by itself; the request that was refused is gone, so there is no once either.
constexpr std::string_view popups = "popups";

std::optional<PermissionDecision> parse_decision(std::string_view text) {
    if (text == "allow") return PermissionDecision::Allow;
    if (text == "once") return PermissionDecision::Once;
    if (text == "deny") return PermissionDecision::Deny;
    if (text == "dismiss") return PermissionDecision::Dismiss;
    return std::nullopt;
}

/// The host as a person tells the site, with its port where it isn't the scheme's own: another port is another site.
std::string origin_host(const std::string& origin) {
    auto url = net::Url::parse(origin);
    return url ? url->host_and_port() : std::string();
}

/// A site's origin as the engine writes it: an http or https address with nothing after the host and port.
Result<std::string> checked_origin(std::string_view text) {
    auto url = net::Url::parse(text);
    if (!url || !url->is_http() || url->host().empty()) return invalid_input("网站地址不对：{}", text);
    auto origin = url->origin();
    if (origin != text) return invalid_input("网站地址不对：{}", text);
    return origin;
}

struct StoredAnswer {
    std::string origin;
    std::string kind;
    int64_t allowed = 0;
};
TAVIK_RECORD(StoredAnswer, origin, kind, allowed)

/// Private mode is the built-in environment's.
std::string store_of(const TabEnv& env) {
    return env.env == default_env && env.private_mode ? std::string(private_store) : env.env;
}

/// Another environment shows the exit of its own proxy; the position comes from this machine.
bool geo_warning(const std::string& env) {
    return env != default_env;
}

}  // namespace

SitePermissions::SitePermissions(platform::PagePermissions& engine, store::Database& db, const Clock& clock,
                                 const Events& events, PageTabs& tabs)
    : engine_(engine), db_(db), clock_(clock), events_(events), tabs_(tabs) {
    give_notification_answers();
    request_listening_ = engine_.permission_requested.connect(
        [this](const platform::PermissionRequest& request) { on_request(request); });
}

std::optional<std::string> SitePermissions::answer_store(TabId id) {
    const auto env = tabs_.tab_env(id);
    if (!env) return std::nullopt;
    return store_of(*env);
}

std::optional<bool> SitePermissions::stored_answer(const std::string& store, const std::string& origin,
                                                   const std::string& kind) {
    if (store == private_store || is_temp_env(store)) {
        std::lock_guard lock(mutex_);
        const auto& answers = memory_answers_[store];
        const auto found = answers.find({origin, kind});
        return found == answers.end() ? std::nullopt : std::optional(found->second);
    }
    auto read = db_.query_one<int64_t>(
        "SELECT allowed FROM browser_site_permissions WHERE env_id = ?1 AND origin = ?2 AND kind = ?3",
        {store, origin, kind});
    if (!read) {
        // A read that fails asks the user again rather than guess an answer.
        logger.warn("[browser] 读取网站权限失败: {}", read.error().message());
        return std::nullopt;
    }
    if (!*read) return std::nullopt;
    return **read != 0;
}

Status SitePermissions::store_answer(const std::string& store, const std::string& origin, const std::string& kind,
                                     std::optional<bool> allowed) {
    if (store == private_store || is_temp_env(store)) {
        std::lock_guard lock(mutex_);
        auto& answers = memory_answers_[store];
        if (allowed) {
            answers.insert_or_assign({origin, kind}, *allowed);
        } else {
            answers.erase({origin, kind});
        }
        return {};
    }
    if (!allowed) {
        TRY(db_.execute("DELETE FROM browser_site_permissions WHERE env_id = ?1 AND origin = ?2 AND kind = ?3",
                        {store, origin, kind}));
        return {};
    }
    TRY(db_.execute(
        "INSERT INTO browser_site_permissions (env_id, origin, kind, allowed, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT (env_id, origin, kind) DO UPDATE SET allowed = excluded.allowed, updated_at = excluded.updated_at",
        {store, origin, kind, int64_t(*allowed ? 1 : 0), clock_.unix_seconds()}));
    return {};
}

void SitePermissions::on_request(const platform::PermissionRequest& request) {
    auto tab = tab_of_page_label(request.label);
    if (!tab) tab = tabs_.popup_opener(request.label);
    const auto tab_env = tab ? tabs_.tab_env(*tab) : std::nullopt;
    const auto store = tab_env ? std::optional(store_of(*tab_env)) : std::nullopt;
    if (!store) return engine_.answer_permission(request.id, request.query ? std::nullopt : std::optional(false));

    // Every kind must have been allowed for the request to pass unasked; one refusal refuses it.
    std::optional<bool> answer = true;
    for (const auto& kind : request.kinds) {
        const auto stored = stored_answer(*store, request.origin, kind);
        if (stored == false) {
            answer = false;
            break;
        }
        if (!stored) answer.reset();
    }
    if (answer || request.query) return engine_.answer_permission(request.id, answer);

    const auto& env = tab_env->env;
    {
        std::lock_guard lock(mutex_);
        // Waved away: the site gets no answer again until it asks in another run.
        if (dismissed_.contains({request.origin, request.kinds})) {
            engine_.answer_permission(request.id, std::nullopt);
            return;
        }
        auto same = std::ranges::find_if(waiting_, [&](const Waiting& waiting) {
            return waiting.prompt.tab_id == *tab && waiting.prompt.origin == request.origin &&
                   waiting.prompt.kinds == request.kinds;
        });
        if (same != waiting_.end()) {
            same->requests.push_back(request.id);
            return;
        }
        const bool asks_position = std::ranges::find(request.kinds, geolocation) != request.kinds.end();
        waiting_.push_back({.prompt = {.id = next_prompt_id_++,
                                       .tab_id = *tab,
                                       .origin = request.origin,
                                       .host = origin_host(request.origin),
                                       .kinds = request.kinds,
                                       .once = std::ranges::find(request.kinds, notifications) == request.kinds.end(),
                                       .geo_warning = asks_position && geo_warning(env)},
                            .env = *store,
                            .requests = {request.id}});
    }
    emit_prompts();
}

bool SitePermissions::popups_allowed(TabId tab, const std::string& page_url) {
    const auto page = net::Url::parse(page_url);
    const auto store = answer_store(tab);
    if (!page || !page->is_http() || !store) return false;
    const auto origin = page->origin();
    const std::vector<std::string> kinds{std::string(popups)};
    const auto offered = [&] {
        return dismissed_.contains({origin, kinds}) || std::ranges::any_of(waiting_, [&](const Waiting& waiting) {
                   return waiting.prompt.tab_id == tab && waiting.prompt.origin == origin &&
                          waiting.prompt.kinds == kinds;
               });
    };
    {
        // A page that opens windows in a loop is refused without a look into the store each time.
        std::lock_guard lock(mutex_);
        if (offered()) return false;
    }
    if (const auto stored = stored_answer(*store, origin, std::string(popups))) return *stored;
    {
        std::lock_guard lock(mutex_);
        if (offered()) return false;
        waiting_.push_back({.prompt = {.id = next_prompt_id_++,
                                       .tab_id = tab,
                                       .origin = origin,
                                       .host = origin_host(origin),
                                       .kinds = kinds},
                            .env = *store});
    }
    emit_prompts();
    return false;
}

std::vector<PermissionPrompt> SitePermissions::pending_prompts() {
    std::lock_guard lock(mutex_);
    std::vector<PermissionPrompt> prompts;
    for (const auto& waiting : waiting_) prompts.push_back(waiting.prompt);
    return prompts;
}

void SitePermissions::emit_prompts() {
    events_.emit("browser://permission-prompts", pending_prompts());
}

Status SitePermissions::answer_prompt(uint64_t id, const std::string& decision_text) {
    const auto decision = parse_decision(decision_text);
    if (!decision) return invalid_input("未知的权限回答: {}", decision_text);
    Waiting answered;
    {
        std::lock_guard lock(mutex_);
        auto found = std::ranges::find(waiting_, id, [](const Waiting& waiting) { return waiting.prompt.id; });
        if (found == waiting_.end()) return not_found("这条权限请求已经失效");
        if (decision == PermissionDecision::Once && !found->prompt.once) return invalid_input("这项权限不能只允许一次");
        answered = std::move(*found);
        waiting_.erase(found);
        if (decision == PermissionDecision::Dismiss) dismissed_.insert({answered.prompt.origin, answered.prompt.kinds});
    }
    emit_prompts();

    const bool notifies = std::ranges::find(answered.prompt.kinds, notifications) != answered.prompt.kinds.end();
    if (decision == PermissionDecision::Allow || decision == PermissionDecision::Deny) {
        for (const auto& kind : answered.prompt.kinds) {
            if (auto stored =
                    store_answer(answered.env, answered.prompt.origin, kind, decision == PermissionDecision::Allow);
                !stored) {
                // The page still gets its answer; only the next visit asks again.
                logger.warn("[browser] 保存网站权限失败: {}", stored.error().message());
            }
        }
    }
    const std::optional<bool> allow = decision == PermissionDecision::Allow || decision == PermissionDecision::Once
                                          ? std::optional(true)
                                      : decision == PermissionDecision::Deny ? std::optional(false)
                                                                             : std::nullopt;
    for (const auto request : answered.requests) engine_.answer_permission(request, allow);
    if (notifies && (decision == PermissionDecision::Allow || decision == PermissionDecision::Deny))
        give_notification_answers(answered.env);
    return {};
}

void SitePermissions::give_notification_answers(std::optional<std::string> env) {
    if (env && (*env == private_store || is_temp_env(*env))) return;
    struct Answer {
        std::string env_id;
        std::string origin;
        int64_t allowed = 0;
    };
    auto rows = db_.query(
        "SELECT env_id, origin, allowed FROM browser_site_permissions WHERE kind = ?1 AND (?2 IS NULL OR env_id = ?2)",
        {std::string(notifications), env ? store::Param(*env) : store::Param(std::nullopt)}, [](store::Row& row) {
            return Answer{row.next<std::string>(), row.next<std::string>(), row.next<int64_t>()};
        });
    if (!rows) return logger.warn("[browser] 读取网站权限失败: {}", rows.error().message());
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> by_env;
    if (env) by_env[*env];
    for (auto& row : *rows) {
        auto& lists = by_env[row.env_id];
        (row.allowed ? lists.first : lists.second).push_back(std::move(row.origin));
    }
    for (auto& [id, lists] : by_env)
        engine_.set_notification_answers(id, std::move(lists.first), std::move(lists.second));
}

void SitePermissions::drop_prompts(const std::function<bool(const Waiting&)>& which) {
    std::vector<uint64_t> requests;
    {
        std::lock_guard lock(mutex_);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (!which(*it)) {
                ++it;
                continue;
            }
            requests.insert(requests.end(), it->requests.begin(), it->requests.end());
            it = waiting_.erase(it);
        }
    }
    if (requests.empty()) return;
    // A page that went, or moved on, is told no, and keeps nothing of it.
    for (const auto request : requests) engine_.answer_permission(request, std::nullopt);
    emit_prompts();
}

Result<SiteSettings> SitePermissions::site_settings(const std::string& window) {
    const auto store = store_of(tabs_.window_env(window));
    std::vector<StoredAnswer> answers;
    if (store == private_store || is_temp_env(store)) {
        std::lock_guard lock(mutex_);
        for (const auto& [site, allowed] : memory_answers_[store])
            answers.push_back({site.first, site.second, allowed ? 1 : 0});
    } else {
        answers = TRY(db_.query<StoredAnswer>(
            "SELECT origin, kind, allowed FROM browser_site_permissions WHERE env_id = ?1 ORDER BY origin, kind",
            {store}));
    }
    SiteSettings settings{.available = true};
    for (auto& answer : answers) {
        settings.items.push_back({.origin = answer.origin,
                                  .key = fmt::format("{} {}", answer.origin, answer.kind),
                                  .host = origin_host(answer.origin),
                                  .kind = answer.kind,
                                  .allowed = answer.allowed != 0});
    }
    return settings;
}

Status SitePermissions::set_site_settings(const std::string& window, const std::vector<SetItem>& items) {
    const auto store = store_of(tabs_.window_env(window));
    // All are checked before any is written.
    std::vector<std::tuple<std::string, std::string, std::optional<bool>>> changes;
    for (const auto& item : items) {
        auto origin = TRY(checked_origin(item.origin));
        if (item.kind.empty()) return invalid_input("权限种类不能为空");
        std::optional<bool> allowed;
        if (item.state == "allow") {
            allowed = true;
        } else if (item.state == "deny") {
            allowed = false;
        } else if (item.state != "default") {
            return invalid_input("不认识的权限状态：{}", item.state);
        }
        changes.emplace_back(std::move(origin), item.kind, allowed);
    }
    TRY(db_.transaction([&]() -> Status {
        for (const auto& [origin, kind, allowed] : changes) TRY(store_answer(store, origin, kind, allowed));
        return {};
    }));
    give_notification_answers(store);
    return {};
}

void SitePermissions::forget_private_answers() {
    std::lock_guard lock(mutex_);
    memory_answers_.erase(std::string(private_store));
}

void SitePermissions::forget_env(const std::string& env) {
    {
        std::lock_guard lock(mutex_);
        memory_answers_.erase(env);
    }
    if (auto removed = db_.execute("DELETE FROM browser_site_permissions WHERE env_id = ?1", {env}); !removed)
        logger.warn("[browser] 删除环境 {} 的网站权限失败: {}", env, removed.error().message());
}

void SitePermissions::document_started(TabId tab) {
    drop_prompts([&](const Waiting& waiting) { return waiting.prompt.tab_id == tab; });
}

void SitePermissions::forget_pages(const std::vector<TabId>& ids) {
    drop_prompts([&](const Waiting& waiting) { return std::ranges::find(ids, waiting.prompt.tab_id) != ids.end(); });
}

}  // namespace tavik::browser
