/*
 * Speaks JSON-RPC to the program's MCP server over plain HTTP, with a new connection for each
 * request. The constructor takes port and token from the endpoint file in the test's home, so that
 * file must exist by then. Sending and reading are separate steps: request does both, while
 * begin_call leaves the reading to PendingCall::answer, so that a test can act while a call is
 * under way.
 */
#include "support/mcp_client.h"

#include "base/text.h"

namespace tavik::test {
namespace {

std::string rpc_message(std::string_view method, Json params) {
    // The id can be the same each time, since a connection carries one request only.
    return dump_json({{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}});
}

HttpAnswer read_answer(const RawConnection& connection) {
    const auto bytes = connection.receive_all();
    const auto parts = split_once(bytes, "\r\n\r\n");
    if (!parts) throw std::runtime_error("the MCP server closed the connection without an answer");
    // The second word of the status line is the code: "HTTP/1.1 200 OK" gives 200.
    return {parse_number<int>(split(parts->first, " ").at(1)).value(), std::string(parts->second)};
}

}  // namespace

ToolAnswer PendingCall::answer() const {
    const auto response = json(read_answer(connection_).body);
    // A protocol error comes back as a failed answer with its message, just as a tool's own
    // failure is told by isError.
    if (const auto message = string_at(member(response, "error"), "message")) return {*message, true};
    const auto& result = member(response, "result");
    return {string_at(elements(member(result, "content")).at(0), "text").value(), bool_at(result, "isError").value(),
            member(result, "structuredContent")};
}

McpClient::McpClient(const TempHome& home) {
    const auto endpoint = json(must(read_file(home.folders().app_home() / "endpoint.json")));
    const auto url = string_at(endpoint, "url").value();
    // The number is read from the last colon up to the first character that is no digit:
    // ":4312/mcp" gives 4312.
    port_ = std::stoi(url.substr(url.rfind(':') + 1));
    headers_["authorization"] = "Bearer " + string_at(endpoint, "token").value();
}

McpClient McpClient::with_header(const std::string& name, std::string value) const {
    // Works on a copy, so this client keeps its own headers.
    auto changed = *this;
    changed.headers_[name] = std::move(value);
    return changed;
}

PendingCall McpClient::begin_call(std::string_view name, Json arguments) const {
    return PendingCall(
        send("POST", "/mcp", rpc_message("tools/call", {{"name", name}, {"arguments", std::move(arguments)}})));
}

std::vector<Json> McpClient::list_tools() const {
    return elements(rpc("tools/list").at("result").at("tools"));
}

Json McpClient::rpc(std::string_view method, Json params) const {
    return json(request("POST", "/mcp", rpc_message(method, std::move(params))).body);
}

HttpAnswer McpClient::request(std::string_view method, std::string_view path, std::string_view body) const {
    return read_answer(send(method, path, body));
}

RawConnection McpClient::send(std::string_view method, std::string_view path, std::string_view body) const {
    auto head = fmt::format("{} {} HTTP/1.1\r\nhost: 127.0.0.1:{}\r\nconnection: close\r\ncontent-length: {}\r\n",
                            method, path, port_, body.size());
    for (const auto& [name, value] : headers_) {
        // An empty value leaves the header out, so with_header("authorization", "") sends a
        // request without a token.
        if (!value.empty()) head += fmt::format("{}: {}\r\n", name, value);
    }
    RawConnection connection(port_);
    connection.send(fmt::format("{}\r\n{}", head, body));
    return connection;
}

}  // namespace tavik::test
