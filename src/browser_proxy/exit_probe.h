#pragma once

#include <variant>

#include "base/record.h"
#include "browser_proxy/router.h"
#include "net/http_client.h"

// Where an environment's traffic leaves for the internet, found with two small requests along the same route.
namespace tavik::browser_proxy {

struct ExitLocation {
    std::string ip;
    std::string country;
    std::string region;
    std::string city;
    std::string isp;
    std::string asn;
    uint64_t latency_ms = 0;
    bool datacenter = false;
};
TAVIK_RECORD(ExitLocation, ip, country, region, city, isp, asn, latency_ms, datacenter)

struct EnvExitInfo {
    std::string via;  ///< "direct", "proxy", "blocked" or "rules".
    std::optional<ExitLocation> location;
    std::optional<std::string> error;
    std::optional<std::string> upstream;
    bool fell_back = false;
    uint64_t age_secs = 0;
};
TAVIK_RECORD(EnvExitInfo, via, location, error, upstream, fell_back, age_secs)

/// An exit's location, or why it couldn't be found.
using ProbeOutcome = std::variant<ExitLocation, std::string>;

/// The lines of a trace answer: nothing without an `ip` line.
std::optional<ExitLocation> parse_cdn_trace(std::string_view text, uint64_t latency_ms);
/// Fills in region, city, operator and network from an IP-information answer about the same address.
void add_ip_info(ExitLocation& location, std::string_view answer);

/// Where the probe asks: an IP-information service that answers at `/json`, and a CDN's trace endpoint.
struct ProbeEndpoints {
    std::string ip_info;
    std::string trace;
    std::string test_page;  ///< The routing input when no page is given.
};

class ExitProbe {
public:
    ExitProbe(ProxyRouter& router, const net::HttpClient& http, ProbeEndpoints endpoints, const Clock& clock);

    /// None for the default environment. Fails only for a page address that can't be routed.
    Result<EnvExitInfo> probe_exit(const std::optional<std::string>& env_id, const std::optional<std::string>& page,
                                   bool refresh, std::stop_token stop);
    /// Never cached. Ignores the system's proxy: directly, or all through `proxy`.
    ProbeOutcome probe_egress_location(const std::optional<net::Url>& proxy, std::stop_token stop) const;
    /// From the cache alone, without traffic; environments with nothing cached are left out.
    std::vector<std::pair<std::string, EnvExitInfo>> probe_env_exits(const std::vector<std::string>& ids);

private:
    struct Cached {
        Duration taken_at;
        ProbeOutcome outcome;
    };

    std::pair<ProbeOutcome, uint64_t> cached_egress_location(const std::string& key,
                                                             const std::optional<net::Url>& proxy, bool refresh,
                                                             std::stop_token stop);
    std::optional<Cached> cached(const std::string& key) const;
    bool follows_rules(const std::optional<std::string>& env_id) const;

    ProxyRouter& router_;
    const net::HttpClient& http_;
    const ProbeEndpoints endpoints_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Cached> cache_;
};

}  // namespace tavik::browser_proxy
