/*
 * Turns a routing decision into an open connection to the target: directly, through the upstream
 * proxy, or through the upstream with a direct attempt as the second choice. The dialling for each
 * of these ends in open(), which hands the connect limit and the stop token to the dialer. A
 * blocked decision dials nothing and comes back as a Refused error. A plain HTTP request takes
 * another way: connect_http_upstream() connects to the proxy itself, not to a target behind it.
 */
#include "browser_proxy/connector.h"

#include "base/log.h"

namespace tavik::browser_proxy {
namespace {

constexpr Logger logger{"tavik_lib::services::browser_proxy::server"};
// These limit one attempt each. A fallback route can use both, so its caller may wait about 15 +
// 10 = 25 seconds.
constexpr auto direct_timeout = 10s;
constexpr auto upstream_timeout = 15s;
constexpr uint16_t http_port = 80;

}  // namespace

// The prefix keeps a fallback route apart from a strict route over the same upstream, so a change
// between the two changes the label. `upstream` must be set for both of those kinds, as it is read
// unchecked.
std::string route_label(const RouteDecision& decision) {
    switch (decision.kind) {
        case RouteKind::Direct:
            return "direct";
        case RouteKind::Upstream:
            return decision.upstream->href();
        case RouteKind::UpstreamOrDirect:
            return "fallback:" + decision.upstream->href();
        case RouteKind::Blocked:
            break;
    }
    return "block";
}

net::StreamResult<net::PlainConnection> Connector::open(std::string host, uint16_t port, net::ProxyChoice proxy,
                                                        Duration timeout, std::stop_token stop) const {
    // The time limit covers connecting only. No idle limit is set, so a tunnel that stays quiet
    // for long isn't ended by one.
    auto stream = TRY(dialer_.open({.host = std::move(host),
                                    .port = port,
                                    .proxy = std::move(proxy),
                                    .connect_timeout = timeout,
                                    .idle_timeout = std::nullopt,
                                    .stop = std::move(stop)}));
    return std::move(stream).release();
}

net::StreamResult<net::PlainConnection> Connector::connect_direct(const std::string& host, uint16_t port,
                                                                  std::stop_token stop) const {
    auto opened = open(host, port, net::ProxyChoice::direct(), direct_timeout, std::move(stop));
    // Only the text is replaced. The kind stays Timeout, and other failures pass through as they
    // came.
    if (!opened && opened.error().kind == net::StreamError::Kind::Timeout) {
        return tl::unexpected(net::StreamError{net::StreamError::Kind::Timeout, "直连超时"});
    }
    return opened;
}

net::StreamResult<RoutedConnection> Connector::connect_by_route(const RouteDecision& decision, const std::string& host,
                                                                uint16_t port, std::stop_token stop) const {
    switch (decision.kind) {
        case RouteKind::Direct: {
            auto connected = TRY(connect_direct(host, port, stop));
            return RoutedConnection{std::move(connected)};
        }
        case RouteKind::Upstream: {
            // A failure is returned as it is: this route never tries a direct connection.
            auto tunnel = TRY(open(host, port, net::ProxyChoice::through(*decision.upstream), upstream_timeout, stop));
            return RoutedConnection{std::move(tunnel)};
        }
        case RouteKind::UpstreamOrDirect: {
            auto tunnel = open(host, port, net::ProxyChoice::through(*decision.upstream), upstream_timeout, stop);
            if (tunnel) return RoutedConnection{std::move(*tunnel)};
            // A stop means that the caller has given up, not that the upstream failed. Without
            // this check a cancelled request would go on to dial the target directly.
            if (tunnel.error().kind == net::StreamError::Kind::Stopped) return tl::unexpected(tunnel.error());
            logger.debug("[browser-proxy] 上游不可用，按设置改走直连: {}", tunnel.error().text);
            auto connected = TRY(connect_direct(host, port, stop));
            // The flag tells the caller that the traffic left by the direct way and not by the
            // upstream.
            return RoutedConnection{std::move(connected), true};
        }
        case RouteKind::Blocked:
            break;
    }
    return tl::unexpected(net::StreamError{net::StreamError::Kind::Refused, "本环境的网络出口不可用，已阻止访问"});
}

net::StreamResult<net::PlainConnection> Connector::connect_http_upstream(const net::Url& upstream,
                                                                         std::stop_token stop) const {
    // The upstream is the host to reach here, so it is dialled without a proxy. A port in its
    // address wins, then the scheme's default, then 80.
    return open(upstream.host(), upstream.port_or_default().value_or(http_port), net::ProxyChoice::direct(),
                upstream_timeout, std::move(stop));
}

}  // namespace tavik::browser_proxy
