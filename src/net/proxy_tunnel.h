#pragma once

#include "net/stream.h"

// What a stream says to a proxy before it reaches its host.
namespace tavik::net {

/// "Basic " and the proxy's login, for an address with a user name.
std::optional<std::string> proxy_authorization(const Url& proxy);

/// Whether a stream can ask this proxy for a tunnel.
bool speaks_proxy_scheme(const Url& proxy);

/// Asks the proxy at the other end of `stream` for a tunnel to `host`, which it looks up itself: HTTP CONNECT for an
/// http proxy, SOCKS5 for socks5 and socks5h. What the proxy sends after its answer stays unread in the stream.
StreamResult<void> open_tunnel(Stream& stream, const Url& proxy, const std::string& host, uint16_t port);

}  // namespace tavik::net
