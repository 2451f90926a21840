/*
 * Defines the JSON-RPC and MCP records that are read from and written to the wire, with the error
 * codes and the result type that handlers return. Handlers pass failures of the protocol back as
 * `JsonRpcError` inside `RpcResult`, mostly made by `rpc_error`. A tool's own failure travels
 * instead as a `ToolsCallResult` with `is_error` set.
 */
#pragma once

#include "base/record.h"

// What crosses the wire, for the server and the bridge alike.
namespace tavik::mcp {

/// Newest first.
inline constexpr std::array<std::string_view, 5> supported_versions = {"2026-07-28", "2025-11-25", "2025-06-18",
                                                                       "2025-03-26", "2024-11-05"};

/// How long a client may keep an answer that only changes with the program.
inline constexpr int64_t static_answer_ttl_ms = 3'600'000;

struct JsonRpcRequest {
    std::string jsonrpc;
    Json id;  ///< Null in a notification.
    std::string method;
    Json params;
};
// A notification has no id, so a missing one must not fail the parsing.
TAVIK_RECORD(JsonRpcRequest, jsonrpc, (id, defaulted), method, (params, defaulted))

namespace rpc_code {
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
// Lies in the range from -32000 to -32099 that JSON-RPC leaves to servers, unlike the standard
// codes above.
inline constexpr int unsupported_version = -32022;
}  // namespace rpc_code

struct JsonRpcError {
    int code = rpc_code::internal_error;
    std::string message;
    std::optional<Json> data;
};
TAVIK_RECORD(JsonRpcError, code, message, (data, omit_empty))

template <class T>
using RpcResult = tl::expected<T, JsonRpcError>;

// The format string is checked against its arguments at compile time. `data` stays empty; an error
// that needs it is built directly, as in `check_protocol_version`.
template <class... Args>
tl::unexpected<JsonRpcError> rpc_error(int code, fmt::format_string<Args...> format, Args&&... args) {
    return tl::unexpected(JsonRpcError{code, fmt::format(format, std::forward<Args>(args)...)});
}

struct ToolsCallParams {
    std::string name;
    Json arguments;
};
TAVIK_RECORD(ToolsCallParams, name, (arguments, defaulted))

struct ContentBlock {
    std::string type = "text";
    std::string text;
};
TAVIK_RECORD(ContentBlock, type, text)

struct ToolsCallResult {
    static ToolsCallResult success(std::string text, std::optional<Json> structured) {
        return {.content = {{.text = std::move(text)}}, .structured_content = std::move(structured)};
    }
    // Carries its explanation as ordinary content, where the model can read it, and no structured
    // content.
    static ToolsCallResult failure(std::string text) {
        return {.content = {{.text = std::move(text)}}, .is_error = true};
    }

    std::string result_type = "complete";
    std::vector<ContentBlock> content;
    bool is_error = false;
    std::optional<Json> structured_content;
};
// Fields go out in camel case, as MCP spells them: `is_error` as `isError`.
TAVIK_CAMEL_RECORD(ToolsCallResult, result_type, content, is_error, (structured_content, omit_empty))

}  // namespace tavik::mcp
