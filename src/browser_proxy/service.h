#pragma once

#include "browser_proxy/router.h"
#include "commands/command_table.h"

namespace tavik::browser_proxy {

/// The browser proxy's routing settings and the router that follows them.
class BrowserProxy {
public:
    BrowserProxy(store::Settings& settings, const Clock& clock, SystemProxyCache::Detector detect_system_proxy);

    /// Installs what is stored; never fails, whatever is stored.
    void start();

    ProxyRouter& router() { return router_; }

    /// A copy of the settings in force, to return or change and save.
    BrowserProxySettings settings_snapshot() const;
    /// Checks, stores and installs the settings whole, or changes nothing.
    Status save_settings(BrowserProxySettings settings);
    Status set_mode(BrowserProxyMode mode);

    Result<SiteProxyStatus> site_status(std::string_view page_url);
    /// A temporary choice lasts until exit; a lasting one is a rule at the top of the user's list.
    Result<SiteProxyStatus> set_site(std::string_view page_url, std::optional<ProxyAction> action, bool temporary);

private:
    SiteProxyStatus status_of(const RouteTarget& target);

    ProxySettingsStore store_;
    SystemProxyCache system_proxy_;
    ProxyRouter router_;
};

/// The condition of the rule that pins a site: the site and its subdomains for a name with a dot.
std::string site_pin_condition(std::string_view site);

void register_proxy_settings_commands(CommandTable& table, BrowserProxy& proxy);

}  // namespace tavik::browser_proxy
