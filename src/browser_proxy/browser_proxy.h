#pragma once

#include "base/scheduler.h"
#include "base/signals.h"
#include "browser_proxy/environments.h"
#include "browser_proxy/exit_probe.h"
#include "browser_proxy/local_proxy.h"
#include "browser_proxy/service.h"
#include "browser_proxy/subscriptions.h"

namespace tavik::browser_proxy {

struct BrowserProxyNeeds {
    store::Database& db;
    store::Settings& settings;
    const vault::EncryptionService& encryption;
    const net::HttpClient& http;
    const net::Dialer& dialer;
    ProbeEndpoints probe_endpoints;
    const Clock& clock;
    SystemProxyCache::Detector detect_system_proxy;
};

/// The routing of the browsing environments' traffic, with the loopback proxies that carry it.
class BrowserProxyService {
public:
    explicit BrowserProxyService(BrowserProxyNeeds needs);

    /// Installs the stored settings and subscriptions, then starts the subscriptions' updater. Never fails.
    void start(Scheduler& scheduler);
    /// Ends every proxied connection: what the program's exit calls.
    void stop() { local_.stop(); }

    BrowserProxy& settings() { return settings_; }
    ProxyRouter& router() { return settings_.router(); }
    LocalProxies& local_proxies() { return local_; }
    Subscriptions& subscriptions() { return subscriptions_; }
    ExitProbe& exits() { return exits_; }
    const BrowserEnvs& environments() const { return environments_; }
    BrowserEnvs& environments() { return environments_; }

    /// What a tab of a saved environment does before it opens: stores the environment's exit, then starts its
    /// listener. The port, or why there is none.
    Result<uint16_t> open_environment(const std::string& env_id);

private:
    BrowserProxy settings_;
    BrowserEnvs environments_;
    LocalProxies local_;
    Subscriptions subscriptions_;
    ExitProbe exits_;
    Connection rules_listening_;
    Connection route_listening_;
};

void register_browser_proxy_commands(CommandTable& table, BrowserProxyService& proxy);

}  // namespace tavik::browser_proxy
