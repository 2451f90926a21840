#pragma once

#include <functional>
#include <stop_token>
#include <vector>

#include "net/url.h"

// For URLs that an agent or outside content chose: they must not reach this machine or its private networks.
namespace tavik::net {

/// The addresses that passed the guard. Put it in `HttpRequest::pinned`, so that no second lookup can swap them.
struct ResolvedTarget {
    std::string host;
    std::vector<IpAddress> addresses;
};

using Resolver = std::function<Result<std::vector<IpAddress>>(const std::string& host, std::stop_token)>;

/// The system's resolver, for all address families.
Result<std::vector<IpAddress>> resolve_host(const std::string& host, std::stop_token stop);

/// Loopback, private, link-local, shared and documentation networks, which hold the cloud metadata services too.
bool ip_is_internal(const IpAddress& address);

/// Admits an http or https URL whose host neither is nor resolves to an internal address.
Result<ResolvedTarget> ssrf_guard_check(std::string_view url, std::stop_token stop,
                                        const Resolver& resolve = resolve_host);

}  // namespace tavik::net
