#pragma once

#include <atomic>

#include "bridge/endpoint.h"
#include "bridge/local_http.h"
#include "mcp_protocol/handshake.h"

namespace tavik::bridge {

struct ForwardError {
    std::string message;
    std::optional<int64_t> rpc_code;  ///< Present when the desktop program itself answered with an error.

    std::string display() const { return rpc_code ? fmt::format("[rpc {}] {}", *rpc_code, message) : message; }
};

template <class T>
using Forwarded = tl::expected<T, ForwardError>;

/// Carries requests to the desktop program, from any number of threads.
class Forwarder {
public:
    /// `client` names the AI client in the audit log.
    Forwarder(EndpointTracker& endpoints, std::string_view client, mcp::Surface surface);

    /// The reply's result. Only a connection that could not be made is tried again: nothing runs twice.
    Forwarded<Json> forward(std::string_view method, Json params, std::stop_token stop);

private:
    Forwarded<net::HttpResponse> post_with_retries(Endpoint endpoint, std::string_view body, std::stop_token stop);

    EndpointTracker& endpoints_;
    net::Headers headers_;
    LocalHttp http_;
    std::atomic<uint64_t> next_id_ = 1;
};

}  // namespace tavik::bridge
