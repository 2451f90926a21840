/*
 * Ties the stored settings, the router and the command table together. A settings change edits a
 * copy of the record in force and passes it whole to save_settings, which compiles, stores and
 * then installs it. Site calls start from a page URL that must yield a target, and they answer
 * with a view read back from the router, so the caller sees the state after its change.
 */
#include "browser_proxy/service.h"

#include "base/text.h"
#include "browser_proxy/switcher_rules.h"

namespace tavik::browser_proxy {

// The router is built from system_proxy_, so that member must stay declared before router_:
// members are constructed in declaration order and destroyed in reverse.
BrowserProxy::BrowserProxy(store::Settings& settings, const Clock& clock,
                           SystemProxyCache::Detector detect_system_proxy)
    : store_(settings), system_proxy_(clock, std::move(detect_system_proxy)), router_(clock, system_proxy_) {}

void BrowserProxy::start() {
    router_.install_settings(compile_proxy_settings(store_.load()));
}

BrowserProxySettings BrowserProxy::settings_snapshot() const {
    return router_.settings()->record;
}

Status BrowserProxy::save_settings(BrowserProxySettings settings) {
    auto compiled = TRY(prepare_proxy_settings(std::move(settings)));
    // Storing comes before installing, so a failed write returns here with the router still on its
    // former settings. The compiled form is moved away last because the store needs its record.
    TRY(store_.save(compiled.record));
    router_.install_settings(std::move(compiled));
    return {};
}

// The whole record passes the checks of a save, so the mode change is refused if the upstream or a
// rule in it doesn't compile.
Status BrowserProxy::set_mode(BrowserProxyMode mode) {
    auto settings = settings_snapshot();
    settings.mode = mode;
    return save_settings(std::move(settings));
}

Result<SiteProxyStatus> BrowserProxy::site_status(std::string_view page_url) {
    return status_of(TRY(page_target(page_url)));
}

Result<SiteProxyStatus> BrowserProxy::set_site(std::string_view page_url, std::optional<ProxyAction> action,
                                               bool temporary) {
    auto target = TRY(page_target(page_url));
    if (is_local_host(target.host)) return invalid_input.direct("本机 / 内网地址始终直连，不需要设置");
    auto site = request_site_key(target.host);
    if (temporary) {
        router_.set_temporary_choice(site, action);
        return status_of(target);
    }
    router_.set_temporary_choice(site, std::nullopt);
    auto settings = settings_snapshot();
    auto pin = site_pin_condition(site);
    // The text is trimmed because a record loaded at start-up keeps its rules as written. Earlier
    // pins of the site go first, so a new choice replaces them and an absent action just unpins.
    std::erase_if(settings.rules, [&](const ProxyRule& rule) { return trim(rule.condition) == pin; });
    if (action) settings.rules.insert(settings.rules.begin(), ProxyRule{pin, *action, true, std::nullopt});
    TRY(save_settings(std::move(settings)));
    return status_of(target);
}

SiteProxyStatus BrowserProxy::status_of(const RouteTarget& target) {
    auto view = router_.view_site(target);
    const auto& decision = view.decision;
    auto pin = site_pin_condition(view.site);
    std::optional<ProxyAction> pinned;
    for (const auto& rule : view.settings->record.rules) {
        if (trim(rule.condition) != pin) continue;
        pinned = rule.action;
        break;
    }
    // The action follows the decision's proxied flag and the route only its kind, so the two can
    // differ in one status.
    bool through_upstream = decision.kind == RouteKind::Upstream || decision.kind == RouteKind::UpstreamOrDirect;
    return {.site = view.site,
            .host = target.host,
            .mode = view.settings->record.mode,
            .action = decision.proxied ? ProxyAction::Proxy : ProxyAction::Direct,
            .route = through_upstream ? ProxyAction::Proxy : ProxyAction::Direct,
            .reason = std::string(enum_name(decision.reason)),
            .rule = decision.rule,
            .sub_name = decision.sub_name,
            .temp = view.temporary,
            .pinned = pinned,
            .upstream = view.upstream ? std::optional(upstream_display_text(*view.upstream)) : std::nullopt};
}

std::string site_pin_condition(std::string_view site) {
    // An IPv4 address has dots but no subdomains, so addresses are told apart first. For example,
    // example.com becomes *.example.com, while localhost stays as it is.
    bool is_address = net::IpAddress::parse(normalize_host(site)).has_value();
    if (is_address || !contains(site, '.')) return std::string(site);
    return fmt::format("*.{}", site);
}

// The handlers hold the proxy by reference, so it must outlive them. Parsing rule text only
// returns the result and leaves the settings alone.
void register_proxy_settings_commands(CommandTable& table, BrowserProxy& proxy) {
    table.sync("browser_proxy_get_settings", {}, [&] { return proxy.settings_snapshot(); });
    table.sync("browser_proxy_save_settings", {"settings"},
               [&](BrowserProxySettings settings) { return proxy.save_settings(std::move(settings)); });
    table.sync("browser_proxy_set_mode", {"mode"}, [&](BrowserProxyMode mode) { return proxy.set_mode(mode); });
    table.sync("browser_proxy_overview", {}, [&] { return proxy.router().overview(); });
    table.sync("browser_proxy_site_status", {"url"}, [&](std::string url) { return proxy.site_status(url); });
    table.sync("browser_proxy_set_site", {"url", "action", "temporary"},
               [&](std::string url, std::optional<ProxyAction> action, bool temporary) {
                   return proxy.set_site(url, action, temporary);
               });
    table.sync("browser_proxy_parse_rules", {"text"}, [](std::string text) { return parse_switcher_rules(text); });
    table.sync("browser_proxy_export_rules", {}, [&] { return export_switcher_rules(proxy.settings_snapshot()); });
}

}  // namespace tavik::browser_proxy
