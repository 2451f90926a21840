#include "mcp/probe.h"

namespace tavik::mcp {
namespace {

constexpr auto request_timeout = 3s;

/// The response's `result`, which is null in a JSON-RPC error.
Result<Json> ask(const net::HttpClient& http, net::HttpRequest request, int id, std::string_view method, Json params) {
    request.body = dump_json({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    const auto response = TRY_OR(http.send(request), custom_error("无法连接到 MCP 端点: {}", error.text));
    if (!response.ok()) return custom_error("{} 返回非 2xx: {}", method, net::status_text(response.status));
    return member(TRY_OR(parse_json(response.body), custom_error("{} 响应非 JSON: {}", method, error.text)), "result");
}

}  // namespace

McpProbeResult probe_server(const McpServer& server, const net::HttpClient& http, const Clock& clock,
                            std::stop_token stop) {
    const auto token = server.install_token();
    if (!token) return {.error = "MCP server 未启动"};
    const net::HttpRequest request{
        .method = "POST",
        .url = *server.info().url,
        .headers = {{"Authorization", "Bearer " + token->expose()}, {"Content-Type", "application/json"}},
        .timeout = request_timeout,
        .stop = std::move(stop)};
    const auto began = clock.uptime();

    const Json greeting = {{"protocolVersion", "2024-11-05"},
                           {"capabilities", Json::object()},
                           {"clientInfo", {{"name", "tavik-self-probe"}, {"version", "1.0"}}}};
    const auto welcome = ask(http, request, 1, "initialize", greeting);
    if (!welcome) return {.error = welcome.error().text};

    McpProbeResult result{.ok = true, .protocol_version = string_at(*welcome, "protocolVersion")};
    const auto listing = ask(http, request, 2, "tools/list", Json::object()).value_or(Json());
    if (const auto& tools = member(listing, "tools"); tools.is_array()) result.tool_count = tools.size();
    result.latency_ms = (clock.uptime() - began).count();
    return result;
}

}  // namespace tavik::mcp
