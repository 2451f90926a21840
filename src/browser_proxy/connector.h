#pragma once

#include "browser_proxy/router.h"
#include "net/stream.h"

// Opens the server side of a proxied browser connection, where the routing decision says.
namespace tavik::browser_proxy {

struct RoutedConnection {
    /// The socket, and what the upstream sent after its own answer: the target's first bytes, for the client.
    net::PlainConnection connection;
    bool fell_back = false;  ///< The upstream failed, and the direct connection was taken instead.
};

/// Two decisions are the same route exactly when their labels are equal. Holds the upstream's login: never shown.
std::string route_label(const RouteDecision& decision);

class Connector {
public:
    explicit Connector(const net::Dialer& dialer) : dialer_(dialer) {}

    /// Blocks until connected, failed, or `stop` fires. A failure's text never holds a login.
    net::StreamResult<RoutedConnection> connect_by_route(const RouteDecision& decision, const std::string& host,
                                                         uint16_t port, std::stop_token stop) const;
    /// To the upstream proxy itself, for a plain request that it forwards.
    net::StreamResult<net::PlainConnection> connect_http_upstream(const net::Url& upstream, std::stop_token stop) const;

private:
    /// Races every address of the host under one deadline.
    net::StreamResult<net::PlainConnection> connect_direct(const std::string& host, uint16_t port,
                                                           std::stop_token stop) const;
    net::StreamResult<net::PlainConnection> open(std::string host, uint16_t port, net::ProxyChoice proxy,
                                                 Duration timeout, std::stop_token stop) const;

    const net::Dialer& dialer_;
};

}  // namespace tavik::browser_proxy
