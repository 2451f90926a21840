#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/clock.h"
#include "base/signals.h"
#include "browser_proxy/autoproxy_list.h"
#include "browser_proxy/settings_store.h"

namespace tavik::browser_proxy {

enum class RouteKind { Direct, Upstream, UpstreamOrDirect, Blocked };
TAVIK_ENUM(RouteKind, "direct", "upstream", "upstream_or_direct", "blocked")

enum class RouteReason { Local, Mode, Temp, Rule, Subscription, Service, Default };
TAVIK_ENUM(RouteReason, "local", "mode", "temp", "rule", "subscription", "service", "default")

struct RouteDecision {
    RouteKind kind = RouteKind::Direct;
    std::optional<net::Url> upstream;  ///< For `Upstream` and `UpstreamOrDirect`.
    bool proxied = false;              ///< The action was to proxy, whether or not an upstream exists.
    RouteReason reason = RouteReason::Default;
    std::optional<std::string> rule;  ///< The user rule's condition, or the subscription's line, that decided.
    std::optional<std::string> sub_name;
};

/// What a browsing environment does when its fixed upstream fails.
enum class EnvOnFail { Block, Direct };

/// How one browsing environment leaves the machine.
struct EnvRoutingEntry {
    enum class Kind { Rules, Direct, Fixed };

    Kind kind = Kind::Rules;
    std::optional<net::Url> upstream;  ///< For `Fixed`.
    EnvOnFail on_fail = EnvOnFail::Block;
};

struct SubscriptionEntry {
    ProxySubscription record;
    std::shared_ptr<const AutoProxyList> list;  ///< Shared with the decisions that are using it.
};

/// One state of the router, as the status of a site shows it.
struct SiteView {
    RouteDecision decision;
    std::string site;
    std::optional<ProxyAction> temporary;
    std::shared_ptr<const CompiledProxySettings> settings;
    std::optional<net::Url> upstream;  ///< What a proxy action would use now.
};

/// The system's proxy, detected at most once every two seconds, since a decision is taken for every connection.
class SystemProxyCache {
public:
    using Detector = std::function<std::optional<net::Url>()>;

    SystemProxyCache(const Clock& clock, Detector detect) : clock_(clock), detect_(std::move(detect)) {}

    std::optional<net::Url> get();

private:
    const Clock& clock_;
    Detector detect_;
    std::mutex mutex_;
    std::optional<Duration> taken_at_;
    std::optional<net::Url> proxy_;
};

/// Decides how each request of the browsing environments leaves: directly, through an upstream, or not at all.
/// Changes swap whole compiled objects, so a decision never sees half of one.
class ProxyRouter {
public:
    ProxyRouter(const Clock& clock, SystemProxyCache& system_proxy);

    std::shared_ptr<const CompiledProxySettings> settings() const;
    void install_settings(CompiledProxySettings settings);
    std::vector<SubscriptionEntry> subscriptions() const;
    void install_subscriptions(std::vector<SubscriptionEntry> subscriptions);
    /// Checks and changes the table under one lock; a failure leaves it as the edit left it. Tells nobody.
    Status edit_subscriptions(const std::function<Status(std::vector<SubscriptionEntry>&)>& edit);

    std::optional<ProxyAction> temporary_choice(const std::string& site) const;
    /// Nothing clears the site's choice.
    void set_temporary_choice(const std::string& site, std::optional<ProxyAction> action);

    RouteDecision route_request(const RouteTarget& target);
    /// The upstream that a proxy action would use now.
    std::optional<net::Url> resolve_upstream();

    /// The decision, the site's choices and the upstream, under one lock.
    SiteView view_site(const RouteTarget& target);
    ProxyOverview overview();

    void set_env_upstream(const std::string& env_id, EnvRoutingEntry entry);
    void remove_env_upstream(const std::string& env_id);
    std::optional<EnvRoutingEntry> env_entry(const std::string& env_id) const;
    /// An environment without an entry gets nothing but local hosts.
    RouteDecision route_for_host(const std::string& env_id, const RouteTarget& target);
    /// For the exit probe: a page address, for an environment or for the program-wide settings.
    Result<RouteDecision> route_for_url(const std::optional<std::string>& env_id, std::string_view address);

    /// The port of the program's own shared listener while it runs, so that an upstream pointing at it is no loop.
    void set_shared_listener_port(std::optional<uint16_t> port);

    /// After the settings, the temporary choices or the subscriptions changed; never under the router's lock.
    Signal<> rules_changed;
    /// After an environment's entry changed or went, with the environment's id.
    Signal<std::string> env_route_changed;

private:
    using Subscriptions = std::shared_ptr<const std::vector<SubscriptionEntry>>;
    /// What one decision reads, taken under the lock and used after it: the system's proxy may be detected meanwhile,
    /// which must hold up no change and no other decision.
    struct State {
        std::shared_ptr<const CompiledProxySettings> settings;
        Subscriptions subscriptions;
        std::optional<ProxyAction> temporary;  ///< The site's own choice.
    };
    State state(const std::string& site) const;

    RouteDecision decide(const State& state, const RouteTarget& target);
    RouteDecision by_action(ProxyAction action, RouteReason reason, const CompiledProxySettings& settings);
    RouteDecision proxy_path(RouteReason reason, const CompiledProxySettings& settings);
    static std::optional<RouteDecision> by_subscription(const std::vector<SubscriptionEntry>& subscriptions,
                                                        const RouteTarget& target);
    std::optional<net::Url> resolve_upstream(const CompiledProxySettings& settings);
    bool is_own_listener(const net::Url& upstream) const;

    const Clock& clock_;
    SystemProxyCache& system_proxy_;
    std::atomic<int> shared_listener_port_ = -1;

    mutable std::shared_mutex mutex_;
    std::shared_ptr<const CompiledProxySettings> settings_;
    Subscriptions subscriptions_;
    std::unordered_map<std::string, ProxyAction> temporary_;

    mutable std::mutex env_mutex_;
    std::unordered_map<std::string, EnvRoutingEntry> env_entries_;
};

/// Host and port for http, with the scheme in front for the others; never the login.
std::string upstream_display_text(const net::Url& upstream);

}  // namespace tavik::browser_proxy
