// tavik-mcp: the program that AI clients start. It passes their tool calls on to the running desktop program.

#include <csignal>

#include "base/user_folders.h"
#include "bridge/notes.h"
#include "bridge/stdio_server.h"

namespace tavik::bridge {
namespace {

Endpoint first_endpoint() {
    const auto found = resolve_endpoint();
    if (!found) note("启动时未取到端点（主应用可能未运行，将在调用时自愈）: {}", found.error().text);
    const auto endpoint = found.value_or(Endpoint{});
    note("stdio sidecar 启动，转发至 {}", endpoint.url.empty() ? "<待自愈>" : endpoint.url);
    return endpoint;
}

int exit_with_error(std::string_view message, std::string_view cause) {
    std::fputs(fmt::format("Error: {}\n\nCaused by:\n    {}\n", message, cause).c_str(), stderr);
    return 1;
}

int run() {
    const auto surface = mcp::surface_named(environment_variable("TAVIK_TOOL_SURFACE"));
    EndpointTracker endpoints(first_endpoint());
    Forwarder forwarder(endpoints, environment_variable("TAVIK_CLIENT").value_or(""), surface);
    Tools tools(forwarder);
    StdioServer server(tools, surface);

    if (const auto served = server.serve(); !served)
        return exit_with_error("MCP server 运行中出错", served.error().text);
    if (!server.was_greeted())
        return exit_with_error("启动 MCP stdio server 失败", "connection closed before initialization");
    return 0;
}

}  // namespace
}  // namespace tavik::bridge

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    return tavik::bridge::run();
}
