#pragma once

#include "gate/gate_service.h"
#include "mcp/authentication.h"
#include "mcp/metrics.h"
#include "mcp/surface.h"

namespace tavik::mcp {

/// Answers the JSON-RPC messages of /mcp. It keeps nothing per client: each request says who calls, and on which
/// surface.
class RpcEndpoint {
public:
    RpcEndpoint(gate::GateService& gate, McpTokens& tokens, Counters& counters, const Clock& clock)
        : gate_(gate),

          tokens_(tokens),
          counters_(counters),
          clock_(clock) {}

    HttpResponse handle(const HttpRequest& http, const Json& message, const Secret& install_token);
    /// The answer to a request that `handle` took and that had not ended when the exit's wait was over.
    static HttpResponse cut_off(const HttpRequest& http);

private:
    RpcResult<Json> dispatch(const JsonRpcRequest& request, const Caller& caller, const HttpRequest& http);
    RpcResult<Json> list_tools(const Caller& caller, Surface surface) const;
    RpcResult<ToolsCallResult> call_tool(const Json& params, const Caller& caller, const HttpRequest& http);
    RpcResult<ToolsCallResult> call_capability(ToolsCallParams call, const Caller& caller, const HttpRequest& http);

    RpcResult<Tools> tools_in_scope(const Caller& caller) const;
    /// Why the caller's token may not use the capability.
    std::optional<std::string_view> scope_refusal(const Caller& caller, const std::string& name) const;
    Result<std::vector<std::string>> most_used_names() const;

    gate::GateService& gate_;
    McpTokens& tokens_;
    Counters& counters_;
    const Clock& clock_;
};

}  // namespace tavik::mcp
