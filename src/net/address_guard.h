#pragma once

#include <functional>
#include <stop_token>
#include <vector>

#include "base/polling.h"
#include "net/url.h"

// For URLs that an agent or outside content chose: they must not reach this machine or its private networks.
namespace tavik::net {

/// The addresses that passed the guard. Put it in `HttpRequest::pinned`, so that no second lookup can swap them.
struct ResolvedTarget {
    std::string host;
    std::vector<IpAddress> addresses;
};

using Resolver =
    std::function<Result<std::vector<IpAddress>>(const std::string& host, std::stop_token, const Deadline&)>;

/// The system's resolver, for all address families.
Result<std::vector<IpAddress>> resolve_host(const std::string& host, std::stop_token stop,
                                            const Deadline& deadline = Deadline());

/// The addresses of a host as a URL writes it; an address stands for itself. Fails in the guard's words.
Result<ResolvedTarget> look_up_target(const std::string& host, std::stop_token stop,
                                      const Resolver& resolve = resolve_host, const Deadline& deadline = Deadline());

/// Loopback, private, link-local, shared and documentation networks, which hold the cloud metadata services too.
bool ip_is_internal(const IpAddress& address);

/// Admits a host, as a URL writes it, that neither is nor resolves to an internal address.
Result<ResolvedTarget> guard_host(const std::string& host, std::stop_token stop, const Resolver& resolve = resolve_host,
                                  const Deadline& deadline = Deadline());

/// Admits an http or https URL whose host neither is nor resolves to an internal address.
Result<ResolvedTarget> ssrf_guard_check(std::string_view url, std::stop_token stop,
                                        const Resolver& resolve = resolve_host);

}  // namespace tavik::net
