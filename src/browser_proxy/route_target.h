#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/url.h"

namespace tavik::browser_proxy {

/// What a request is routed by.
struct RouteTarget {
    std::string scheme;  ///< In lower case.
    std::string host;    ///< As `normalize_host` leaves it.
    std::string url;
    uint16_t port = 0;
};

/// Trimmed, without brackets and one final dot, in ASCII lower case.
std::string normalize_host(std::string_view host);

/// What a CONNECT request asks for: always https, whatever the port.
RouteTarget connect_target(std::string_view host, uint16_t port);
/// What a plain proxy request with an absolute URL asks for.
RouteTarget http_target(const net::Url& url);
/// A page's address, judged as the proxy will see its request: an http page as a plain request, any other as a
/// CONNECT. A failure is an invalid-input error whose text is the message to show.
Result<RouteTarget> page_target(std::string_view address);

/// Loopback, private and link-local addresses, and names without a dot or under "localhost".
bool is_local_host(std::string_view normalized_host);
/// The registrable site of the host, or the host itself where it has none.
std::string request_site_key(std::string_view normalized_host);

}  // namespace tavik::browser_proxy
