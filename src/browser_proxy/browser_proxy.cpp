/*
 * Joins the routing settings, the stored environments, the loopback proxies, the subscriptions and
 * the exit probe into one service, and offers it to the front end as named commands. The loopback
 * proxies, the subscriptions and the probe are built on the one router that the settings object
 * hands out. When that router signals changed rules or a changed environment route, the service
 * tells the loopback proxies to close the connections concerned. Opening an environment stores its
 * route in the router first and starts its listener second.
 */
#include "browser_proxy/browser_proxy.h"

namespace tavik::browser_proxy {

// The members are built in the order of their declaration, so `settings_` exists before the later
// initialisers ask it for the router. The two signal connections are declared last and so are
// destroyed before `local_`, which their handlers use.
BrowserProxyService::BrowserProxyService(BrowserProxyNeeds needs)
    : settings_(needs.settings, needs.clock, std::move(needs.detect_system_proxy)),
      environments_(needs.db, needs.settings, needs.encryption),
      local_(settings_.router(), needs.dialer, needs.clock),
      subscriptions_(settings_.router(), needs.settings, needs.http, needs.clock),
      exits_(settings_.router(), needs.http, std::move(needs.probe_endpoints), needs.clock) {
    rules_listening_ = router().rules_changed.connect([this] { local_.close_changed_connections(); });
    route_listening_ = router().env_route_changed.connect(
        [this](const std::string& env_id) { local_.disconnect_env_connections(env_id); });
}

void BrowserProxyService::start(Scheduler& scheduler) {
    settings_.start();
    // The stored subscriptions are in place before the updater that works on them starts.
    subscriptions_.load();
    subscriptions_.start(scheduler);
}

Result<uint16_t> BrowserProxyService::open_environment(const std::string& env_id) {
    // If the entry can't be built, TRY returns here: the router keeps what it had and no listener
    // starts. Setting the route before the listener means that the first connection to the port
    // already finds it.
    router().set_env_upstream(env_id, TRY(environments_.routing_entry(env_id)));
    auto port = local_.start_env_proxy(env_id);
    if (!port) return custom_error("本环境的本地代理没能启动，已停止打开网页（不会改走其他出口）");
    return *port;
}

namespace {

/// The exit, and the country that the environment's fingerprint claims: none, while no fingerprint emulation sets
/// one.
Json exit_status_json(const EnvExitInfo& exit) {
    auto json = to_json(exit);
    json["fp_country"] = nullptr;
    return json;
}

// The probe takes no id for the built-in environment: "default" gives none, while "work" gives
// "work".
std::optional<std::string> env_of(const std::string& env_id) {
    return env_id == "default" ? std::nullopt : std::optional(env_id);
}

}  // namespace

// The handlers keep references into the service and run after this function has returned, so
// `proxy` must outlive the table's use of them.
void register_browser_proxy_commands(CommandTable& table, BrowserProxyService& proxy) {
    register_proxy_settings_commands(table, proxy.settings());
    auto& local = proxy.local_proxies();
    auto& subscriptions = proxy.subscriptions();

    table.sync("browser_proxy_failures", {}, [&] { return local.failures().list(proxy.router()); });
    table.sync("browser_proxy_dismiss_failure", {"site"}, [&](std::string site) { local.failures().dismiss(site); });
    // An environment without a listener gives an empty list, not an error.
    table.sync("browser_proxy_recent", {"envId"}, [&](std::string env_id) {
        auto recent = local.find_listener_recent(env_id);
        return recent ? recent->list() : std::vector<RecentConnection>{};
    });
    table.sync("browser_proxy_clear_recent", {"envId"}, [&](std::string env_id) {
        if (auto recent = local.find_listener_recent(env_id)) recent->clear();
    });

    table.sync("browser_proxy_sub_list", {}, [&] { return subscriptions.list(); });
    table.sync("browser_proxy_sub_add", {"input"}, [&](SubscriptionInput input) { return subscriptions.add(input); });
    table.sync("browser_proxy_sub_update", {"id", "input"},
               [&](std::string id, SubscriptionInput input) { return subscriptions.update(id, input); });
    table.sync("browser_proxy_sub_remove", {"id"}, [&](std::string id) { return subscriptions.remove(id); });
    table.async("browser_proxy_sub_refresh", {"id"},
                [&](std::string id, std::stop_token stop) { return subscriptions.refresh(id, stop); });

    table.async("browser_exit_status", {"envId", "url", "refresh"},
                [&](std::string env_id, std::string url, bool refresh, std::stop_token stop) -> Result<Json> {
                    // An empty address means that no page is named.
                    auto page = url.empty() ? std::nullopt : std::optional(url);
                    auto exit = TRY(proxy.exits().probe_exit(env_of(env_id), page, refresh, stop));
                    return exit_status_json(exit);
                });
}

}  // namespace tavik::browser_proxy
