/*
 * Decides whether a request goes direct, through an upstream proxy or nowhere. `route_for_url` and
 * `route_for_host` pick between an environment's own entry and the shared rules; `route_request`
 * takes a snapshot of settings, subscriptions and the site's temporary choice, and `decide` walks
 * it without holding the lock. A wish to proxy ends in `proxy_path`, which looks for an upstream
 * and blocks the request when there is none. The shared tables and the environment entries have
 * separate locks, and signals are emitted after the lock is released.
 */
#include "browser_proxy/router.h"

#include "base/text.h"

namespace tavik::browser_proxy {
namespace {

constexpr auto system_proxy_lifetime = std::chrono::seconds(2);

/// The registrable domains of the major model services, which are proxied unless a user rule says otherwise.
constexpr std::array<std::string_view, 8> ai_service_domains = {
    "openai.com", "chatgpt.com", "anthropic.com", "claude.ai", "perplexity.ai", "mistral.ai", "x.ai", "grok.com",
};

ProxyAction opposite(ProxyAction action) {
    return action == ProxyAction::Proxy ? ProxyAction::Direct : ProxyAction::Proxy;
}

RouteDecision local_route() {
    return {.kind = RouteKind::Direct, .reason = RouteReason::Local};
}

}  // namespace

// The lock is held during detection, so callers that arrive meanwhile wait and share its result.
// Finding no proxy is remembered just like finding one, because `taken_at_` and not `proxy_` tells
// whether the cache is filled.
std::optional<net::Url> SystemProxyCache::get() {
    const std::lock_guard lock(mutex_);
    auto now = clock_.uptime();
    if (!taken_at_ || now - *taken_at_ >= system_proxy_lifetime) {
        proxy_ = detect_();
        taken_at_ = now;
    }
    return proxy_;
}

// Both tables start as empty objects and not as null, so readers dereference them without a check.
// The clock and the system proxy cache are kept by reference and must outlive the router.
ProxyRouter::ProxyRouter(const Clock& clock, SystemProxyCache& system_proxy)
    : clock_(clock),
      system_proxy_(system_proxy),
      settings_(std::make_shared<const CompiledProxySettings>(compile_proxy_settings({}))),
      subscriptions_(std::make_shared<const std::vector<SubscriptionEntry>>()) {}

// Copies two pointers and one choice, which keeps the lock short. A later install replaces the
// pointers in the router, while the snapshot keeps its old objects alive.
ProxyRouter::State ProxyRouter::state(const std::string& site) const {
    const std::shared_lock lock(mutex_);
    auto temporary = temporary_.find(site);
    return {settings_, subscriptions_, temporary == temporary_.end() ? std::nullopt : std::optional(temporary->second)};
}

std::shared_ptr<const CompiledProxySettings> ProxyRouter::settings() const {
    const std::shared_lock lock(mutex_);
    return settings_;
}

void ProxyRouter::install_settings(CompiledProxySettings settings) {
    // The new object is built before the lock is taken, so readers wait only for the pointer to be
    // swapped.
    auto installed = std::make_shared<const CompiledProxySettings>(std::move(settings));
    {
        const std::unique_lock lock(mutex_);
        settings_ = std::move(installed);
    }
    // Emitted after the block has released `mutex_`, since a handler that reads the router takes
    // the same lock, which isn't recursive.
    rules_changed.emit();
}

std::vector<SubscriptionEntry> ProxyRouter::subscriptions() const {
    const std::shared_lock lock(mutex_);
    return *subscriptions_;
}

void ProxyRouter::install_subscriptions(std::vector<SubscriptionEntry> subscriptions) {
    auto installed = std::make_shared<const std::vector<SubscriptionEntry>>(std::move(subscriptions));
    {
        const std::unique_lock lock(mutex_);
        subscriptions_ = std::move(installed);
    }
    rules_changed.emit();
}

// `edit` runs under the exclusive lock, so it must not call router methods that take `mutex_`, or
// it deadlocks. It works on a copy; if it throws, the installed table stays as it was.
Status ProxyRouter::edit_subscriptions(const std::function<Status(std::vector<SubscriptionEntry>&)>& edit) {
    const std::unique_lock lock(mutex_);
    // Decisions under way keep the table they took.
    auto edited = *subscriptions_;
    auto status = edit(edited);
    subscriptions_ = std::make_shared<const std::vector<SubscriptionEntry>>(std::move(edited));
    return status;
}

std::optional<ProxyAction> ProxyRouter::temporary_choice(const std::string& site) const {
    const std::shared_lock lock(mutex_);
    auto found = temporary_.find(site);
    return found == temporary_.end() ? std::nullopt : std::optional(found->second);
}

void ProxyRouter::set_temporary_choice(const std::string& site, std::optional<ProxyAction> action) {
    {
        const std::unique_lock lock(mutex_);
        if (action) {
            temporary_.insert_or_assign(site, *action);
        } else {
            temporary_.erase(site);
        }
    }
    rules_changed.emit();
}

RouteDecision ProxyRouter::route_request(const RouteTarget& target) {
    return decide(state(request_site_key(target.host)), target);
}

std::optional<net::Url> ProxyRouter::resolve_upstream() {
    return resolve_upstream(*settings());
}

SiteView ProxyRouter::view_site(const RouteTarget& target) {
    auto site = request_site_key(target.host);
    // One snapshot serves the decision, the temporary choice and the settings, so an install in
    // between can't mix old and new in one view.
    auto now = state(site);
    return {.decision = decide(now, target),
            .site = std::move(site),
            .temporary = now.temporary,
            .settings = now.settings,
            .upstream = resolve_upstream(*now.settings)};
}

ProxyOverview ProxyRouter::overview() {
    // The temporary choice in this snapshot isn't read, so it doesn't matter which site is asked
    // for.
    const auto now = state({});
    const auto& settings = *now.settings;
    ProxyOverview overview{.mode = settings.record.mode,
                           .running = shared_listener_port_.load() >= 0,
                           .rule_count = settings.rules.size()};
    std::optional<net::Url> upstream;
    // The same choice as in `resolve_upstream`, made here again because the overview also names
    // the source.
    if (settings.record.mode != BrowserProxyMode::System && settings.upstream) {
        upstream = settings.upstream;
        overview.upstream_source = "custom";
    } else {
        upstream = system_proxy_.get();
        overview.upstream_source = "system";
    }
    // The program's own listener counts as no upstream, which agrees with `resolve_upstream`
    // returning nothing for it.
    if (!upstream || is_own_listener(*upstream)) {
        overview.upstream_source = "none";
    } else {
        overview.upstream = upstream_display_text(*upstream);
    }
    for (const auto& [record, list] : *now.subscriptions) {
        // Exceptions are counted as rules too: 100 rules and 5 exceptions add 105. Disabled
        // entries and entries without a list add nothing.
        if (record.enabled && list) overview.sub_rule_count += list->rule_count + list->exception_count;
    }
    return overview;
}

std::string upstream_display_text(const net::Url& upstream) {
    auto port = upstream.port() ? fmt::format(":{}", *upstream.port()) : std::string();
    if (upstream.scheme() == "http") return upstream.host() + port;
    return fmt::format("{}://{}{}", upstream.scheme(), upstream.host(), port);
}

// The first step that has an answer wins: local host, mode, temporary choice, user rules, model
// services, subscriptions, default action. Moving a step changes which setting overrides which.
RouteDecision ProxyRouter::decide(const State& state, const RouteTarget& target) {
    // Comes before the mode, so that even global mode leaves local hosts direct.
    if (is_local_host(target.host)) return local_route();
    const auto& settings = *state.settings;
    switch (settings.record.mode) {
        case BrowserProxyMode::Direct:
            return {.kind = RouteKind::Direct, .reason = RouteReason::Mode};
        case BrowserProxyMode::Global:
            return proxy_path(RouteReason::Mode, settings);
        case BrowserProxyMode::System:
            // Asks only whether a system proxy exists; `proxy_path` then fetches it again through
            // the cache. Without one, system mode goes direct and doesn't block.
            if (system_proxy_.get()) return proxy_path(RouteReason::Mode, settings);
            return {.kind = RouteKind::Direct, .reason = RouteReason::Mode};
        case BrowserProxyMode::Rules:
            break;
    }

    if (state.temporary) return by_action(*state.temporary, RouteReason::Temp, settings);
    // Taken once for the whole walk, so that rules on hour and weekday are judged by the same
    // moment even if the hour turns meanwhile.
    auto now = LocalMoment::at(clock_.unix_seconds());
    for (const auto& rule : settings.rules) {
        // The order of the rules matters: the first match decides and later ones aren't looked at.
        if (!condition_matches(rule.compiled, target, now)) continue;
        auto decision = by_action(rule.action, RouteReason::Rule, settings);
        decision.rule = rule.condition;
        return decision;
    }
    // The comparison is by registrable site, so "api.openai.com" is found through its key
    // "openai.com".
    if (is_one_of(request_site_key(target.host), ai_service_domains)) return proxy_path(RouteReason::Service, settings);
    if (auto decision = by_subscription(*state.subscriptions, target)) {
        // `by_subscription` is static and can't look for an upstream, so its `proxied` flag is
        // turned back into an action here and resolved like any other.
        auto routed = by_action(decision->proxied ? ProxyAction::Proxy : ProxyAction::Direct, RouteReason::Subscription,
                                settings);
        routed.rule = std::move(decision->rule);
        routed.sub_name = std::move(decision->sub_name);
        return routed;
    }
    return by_action(settings.record.default_action, RouteReason::Default, settings);
}

/// Only `proxied`, `rule` and `sub_name` of the answer are filled in.
std::optional<RouteDecision> ProxyRouter::by_subscription(const std::vector<SubscriptionEntry>& subscriptions,
                                                          const RouteTarget& target) {
    // Lowered once for all lists; `rule_set_match` gets this form in place of the original URL.
    auto url = ascii_lower(target.url);
    for (const auto& [record, list] : subscriptions) {
        if (!record.enabled || !list || list->empty()) continue;
        const auto& name = record.name;
        auto hit = [&](const RuleSet& set, ProxyAction action) -> std::optional<RouteDecision> {
            // The match is an index into `set.texts`, from which the deciding line is copied for
            // display.
            auto source = rule_set_match(set, target.host, url);
            if (!source) return std::nullopt;
            return RouteDecision{.proxied = action == ProxyAction::Proxy, .rule = set.texts[*source], .sub_name = name};
        };
        // Exceptions go before rules and reverse the list's action: in a list that proxies, a hit
        // here means direct. Either kind of hit ends the search, so an earlier subscription
        // overrides a later one.
        if (auto decision = hit(list->exceptions, opposite(record.action))) return decision;
        if (auto decision = hit(list->rules, record.action)) return decision;
    }
    return std::nullopt;
}

RouteDecision ProxyRouter::by_action(ProxyAction action, RouteReason reason, const CompiledProxySettings& settings) {
    if (action == ProxyAction::Proxy) return proxy_path(reason, settings);
    return {.kind = RouteKind::Direct, .reason = reason};
}

// Without an upstream the answer is `Blocked` and not `Direct`, so a request meant for the proxy
// doesn't leave unproxied. `kind` is worked out before `upstream` is moved from.
RouteDecision ProxyRouter::proxy_path(RouteReason reason, const CompiledProxySettings& settings) {
    auto upstream = resolve_upstream(settings);
    auto kind = upstream ? RouteKind::Upstream : RouteKind::Blocked;
    return {.kind = kind, .upstream = std::move(upstream), .proxied = true, .reason = reason};
}

// Outside system mode a configured upstream wins and the system's proxy fills in when none is set;
// in system mode a configured one is ignored.
std::optional<net::Url> ProxyRouter::resolve_upstream(const CompiledProxySettings& settings) {
    auto upstream =
        settings.record.mode != BrowserProxyMode::System && settings.upstream ? settings.upstream : system_proxy_.get();
    if (upstream && is_own_listener(*upstream)) return std::nullopt;
    return upstream;
}

bool ProxyRouter::is_own_listener(const net::Url& upstream) const {
    auto port = shared_listener_port_.load();
    if (port < 0) return false;
    auto host = normalize_host(upstream.host());
    if (!is_one_of(host, {"127.0.0.1", "localhost", "::1"})) return false;
    return upstream.port_or_default() == static_cast<uint16_t>(port);
}

void ProxyRouter::set_shared_listener_port(std::optional<uint16_t> port) {
    // -1 lies outside the range of ports and stands for no running listener, which lets one atomic
    // hold both facts without a lock.
    shared_listener_port_ = port ? *port : -1;
}

void ProxyRouter::set_env_upstream(const std::string& env_id, EnvRoutingEntry entry) {
    {
        const std::lock_guard lock(env_mutex_);
        env_entries_.insert_or_assign(env_id, std::move(entry));
    }
    // Emitted after `env_mutex_` is released, so a handler may call `env_entry` without
    // deadlocking.
    env_route_changed.emit(env_id);
}

void ProxyRouter::remove_env_upstream(const std::string& env_id) {
    {
        const std::lock_guard lock(env_mutex_);
        env_entries_.erase(env_id);
    }
    // Sent even when there was no entry to erase.
    env_route_changed.emit(env_id);
}

std::optional<EnvRoutingEntry> ProxyRouter::env_entry(const std::string& env_id) const {
    const std::lock_guard lock(env_mutex_);
    auto found = env_entries_.find(env_id);
    return found == env_entries_.end() ? std::nullopt : std::optional(found->second);
}

RouteDecision ProxyRouter::route_for_host(const std::string& env_id, const RouteTarget& target) {
    if (is_local_host(target.host)) return local_route();
    auto entry = env_entry(env_id);
    // An unknown environment is blocked and doesn't fall back to the shared rules, so traffic
    // before `set_env_upstream` or after `remove_env_upstream` doesn't leave by another route.
    if (!entry) return {.kind = RouteKind::Blocked};
    switch (entry->kind) {
        case EnvRoutingEntry::Kind::Rules:
            return route_request(target);
        case EnvRoutingEntry::Kind::Direct:
            return {.kind = RouteKind::Direct};
        case EnvRoutingEntry::Kind::Fixed:
            break;
    }
    // `UpstreamOrDirect` lets the connection go direct when the upstream fails; plain `Upstream`
    // doesn't.
    auto kind = entry->on_fail == EnvOnFail::Direct ? RouteKind::UpstreamOrDirect : RouteKind::Upstream;
    return {.kind = kind, .upstream = entry->upstream};
}

Result<RouteDecision> ProxyRouter::route_for_url(const std::optional<std::string>& env_id, std::string_view address) {
    // An address that gives no target returns its error from here, before a route is looked up.
    auto target = TRY(page_target(address));
    return env_id ? route_for_host(*env_id, target) : route_request(target);
}

}  // namespace tavik::browser_proxy
