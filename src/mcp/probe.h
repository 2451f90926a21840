#pragma once

#include "mcp/server.h"
#include "net/http_client.h"

namespace tavik::mcp {

struct McpProbeResult {
    bool ok = false;
    std::optional<int64_t> latency_ms;
    std::optional<std::string> protocol_version;
    std::optional<size_t> tool_count;
    std::optional<std::string> error;
};
TAVIK_CAMEL_RECORD(McpProbeResult, ok, (latency_ms, omit_empty), (protocol_version, omit_empty),
                   (tool_count, omit_empty), (error, omit_empty))

/// Shakes hands with the program's own server and counts its tools, over the network as a client would.
McpProbeResult probe_server(const McpServer& server, const net::HttpClient& http, const Clock& clock,
                            std::stop_token stop);

}  // namespace tavik::mcp
