#pragma once

#include "mcp/hook_endpoints.h"
#include "mcp/rpc_endpoint.h"

namespace tavik::mcp {

/// The server's routes, behind the checks that they share: origin, method, body and token.
class Router {
public:
    Router(RpcEndpoint& rpc, HookEndpoints& hooks, Counters& counters, store::Database& db,
           const vault::LeakWatch& leak_watch, const Clock& clock)
        : rpc_(rpc), hooks_(hooks), counters_(counters), db_(db), leak_watch_(leak_watch), clock_(clock) {}

    HttpResponse route(const HttpRequest& request, const Secret& install_token);
    /// What a request that `route` took is answered when the exit can't wait for it any longer.
    static HttpResponse cut_off(const HttpRequest& request);

private:
    /// The error is the response of a check that ended the request.
    using Outcome = tl::expected<HttpResponse, HttpResponse>;

    Outcome dispatch(const HttpRequest& request, const Secret& install_token);
    HttpResponse metrics() const;

    RpcEndpoint& rpc_;
    HookEndpoints& hooks_;
    Counters& counters_;
    store::Database& db_;
    const vault::LeakWatch& leak_watch_;
    const Clock& clock_;
    const Duration started_ = clock_.uptime();
};

}  // namespace tavik::mcp
