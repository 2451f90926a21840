#pragma once

#include <map>

#include "support/places.h"
#include "support/raw_connection.h"

namespace tavik::test {

struct HttpAnswer {
    int status = 0;
    std::string body;
};

/// A JSON-RPC error counts as a failed call, with its message as the text.
struct ToolAnswer {
    std::string text;
    bool is_error = false;
    Json structured;
};

/// A call that is under way, perhaps waiting for approval. Dropping it hangs up.
class PendingCall {
public:
    explicit PendingCall(RawConnection connection) : connection_(std::move(connection)) {}

    ToolAnswer answer() const;

private:
    RawConnection connection_;
};

/// Talks to the MCP server that runs in a home, as an AI client would, with the per-install token.
class McpClient {
public:
    explicit McpClient(const TempHome& home);

    /// The same client with that header, whose name is in lower case; an empty value takes it away.
    McpClient with_header(const std::string& name, std::string value) const;
    McpClient with_token(const std::string& token) const { return with_header("authorization", "Bearer " + token); }

    ToolAnswer call_tool(std::string_view name, Json arguments = Json::object()) const {
        return begin_call(name, std::move(arguments)).answer();
    }
    PendingCall begin_call(std::string_view name, Json arguments = Json::object()) const;
    /// What `tools/list` describes.
    std::vector<Json> list_tools() const;

    /// The whole JSON-RPC response.
    Json rpc(std::string_view method, Json params = Json::object()) const;
    HttpAnswer request(std::string_view method, std::string_view path, std::string_view body = "") const;

private:
    RawConnection send(std::string_view method, std::string_view path, std::string_view body) const;

    uint16_t port_ = 0;
    std::map<std::string, std::string> headers_{{"content-type", "application/json"}, {"user-agent", "tavik-tests"}};
};

}  // namespace tavik::test
