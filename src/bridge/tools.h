#pragma once

#include "bridge/forwarder.h"

namespace tavik::bridge {

/// The desktop program's tools, in the shapes that the protocol promises a client.
class Tools {
public:
    explicit Tools(Forwarder& forwarder) : forwarder_(forwarder) {}

    /// Never fails: while the desktop program is away, it lists the tools that it saw last.
    Json list(std::stop_token stop);
    /// Failing to reach the desktop program is a failed tool call, which the agent can read and pass on.
    mcp::RpcResult<Json> call(const Json& params, std::stop_token stop);

private:
    Forwarder& forwarder_;
    std::mutex mutex_;
    Json last_listed_ = Json::array();
};

}  // namespace tavik::bridge
