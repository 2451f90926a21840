#pragma once

#include "base/scheduler.h"
#include "browser_proxy/router.h"
#include "net/http_client.h"
#include "store/settings.h"

// Rule lists that the routing consults after the user's own rules, downloaded from addresses the user gives.
namespace tavik::browser_proxy {

inline constexpr std::string_view subscriptions_key = "browser_proxy.subs";
inline constexpr size_t max_subscriptions = 20;

/// The key of a subscription's last good list, decoded.
std::string subscription_body_key(std::string_view id);

/// A list as served: plain AutoProxy text, or base64 of it. Nothing is judged here.
std::string decode_rule_list(std::string_view body);

class Subscriptions {
public:
    Subscriptions(ProxyRouter& router, store::Settings& settings, const net::HttpClient& http, const Clock& clock);

    /// What start-up installs: the stored records with their stored lists. Never fails.
    void load();
    /// Refreshes the lists that are due every half hour, the first time 90 s after `start`.
    void start(Scheduler& scheduler);

    std::vector<ProxySubscription> list() const;
    Result<ProxySubscription> add(const SubscriptionInput& input);
    Result<ProxySubscription> update(const std::string& id, const SubscriptionInput& input);
    Status remove(const std::string& id);
    /// Downloads the list, through the browser proxy's upstream first. A failure keeps the list that was there.
    Result<ProxySubscription> refresh(const std::string& id, std::stop_token stop);
    /// One pass of the updater.
    void refresh_due(std::stop_token stop);

private:
    Result<std::string> download(const std::string& url, std::stop_token stop) const;
    /// Writes the records, then tells the local proxies that the rules changed.
    Status persist();
    Status write_records();
    Status note_failure(const std::string& id, const std::string& url, const std::string& message);

    ProxyRouter& router_;
    store::Settings& settings_;
    const net::HttpClient& http_;
    const Clock& clock_;
};

}  // namespace tavik::browser_proxy
