/*
 * Authenticates each MCP message, parses it as JSON-RPC and routes it by method name. A
 * `tools/call` goes through the meta tools, then the token's scope, and last the gate, which runs
 * the capability. A refused or malformed request ends in a JSON-RPC error, while a call that went
 * wrong ends in a normal result marked as failed, which the agent can read. The caller found at
 * authentication is handed down, so listing, searching and calling apply the same `scope_refusal`.
 */
#include "mcp/rpc_endpoint.h"

#include "base/log.h"
#include "base/product.h"
#include "base/text.h"
#include "mcp/tool_search.h"
#include "mcp_protocol/prompts.h"

namespace tavik::mcp {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::mcp::server"};
/// Short, since the user may switch a capability on or off at any time.
constexpr int64_t tool_list_ttl_ms = 5000;

// A JSON-RPC answer carries either `result` or `error`, so the same test picks both the key and
// the value.
HttpResponse reply(int status, const Json& id, RpcResult<Json> outcome) {
    Json response = {{"jsonrpc", "2.0"}, {"id", id}};
    response[outcome ? "result" : "error"] = outcome ? std::move(*outcome) : to_json(outcome.error());
    return json_response(status, response);
}

constexpr std::string_view cut_off_text = "调用在执行过程中被中断：Tavik 正在退出，等不到这次调用结束，已按取消处理";

// Absence has to survive the conversion: no list means no restriction, while an empty list becomes
// an empty set, which still restricts.
std::optional<std::set<std::string>> as_set(const AllowList& list) {
    if (!list) return std::nullopt;
    return std::set(list->begin(), list->end());
}

}  // namespace

HttpResponse RpcEndpoint::handle(const HttpRequest& http, const Json& message, const Secret& install_token) {
    ++counters_.requests;
    const auto caller = authenticate_mcp_request(http, install_token, tokens_);
    if (!caller) {
        ++counters_.errors;
        // The id is null because the message has not been parsed yet; that waits until the caller
        // is known.
        return reply(401, nullptr, rpc_error(rpc_code::invalid_request, "{}", caller.error().text));
    }
    const auto request =
        TRY_OR(from_json<JsonRpcRequest>(message),
               reply(400, nullptr, rpc_error(rpc_code::parse_error, "JSON-RPC 解析失败: {}", error.text)));
    if (request.jsonrpc != "2.0") {
        return reply(400, request.id,
                     rpc_error(rpc_code::invalid_request, "不支持的 jsonrpc 版本: {}", request.jsonrpc));
    }
    // A message with a null id is a notification and gets no JSON-RPC answer. It ends here, so a
    // `tools/call` sent this way runs nothing.
    if (request.id.is_null()) {
        logger.debug("MCP 通知（忽略）: {}", request.method);
        return {.status = 202};
    }
    // From here on the HTTP status is 200 even if `dispatch` fails; the error travels in the body.
    return reply(200, request.id, dispatch(request, *caller, http));
}

// Static and working from the raw body, because the handler of the same request may still be
// running. A `tools/call` gets a failed result, another method a JSON-RPC error, and a body that
// can't be parsed plain text, since there is no id to answer to.
HttpResponse RpcEndpoint::cut_off(const HttpRequest& http) {
    const auto request =
        parse_json(http.body).and_then([](const Json& message) { return from_json<JsonRpcRequest>(message); });
    if (!request) return text_response(503, std::string(cut_off_text));
    if (request->method != "tools/call") {
        return reply(200, request->id, rpc_error(rpc_code::internal_error, "{}", cut_off_text));
    }
    return reply(200, request->id, to_json(ToolsCallResult::failure(std::string(cut_off_text))));
}

RpcResult<Json> RpcEndpoint::dispatch(const JsonRpcRequest& request, const Caller& caller, const HttpRequest& http) {
    TRY(check_protocol_version(request.params));
    const auto surface = surface_named(http.text_header("x-tavik-tool-surface"));
    const auto& method = request.method;
    if (method == "server/discover") return discover(surface, product_version());
    if (method == "initialize") return initialize(request.params, surface, product_version());
    if (method == "ping") return Json::object();
    if (method == "tools/list") return list_tools(caller, surface);
    if (method == "prompts/list") return list_prompts();
    if (method == "prompts/get") return get_prompt(request.params);
    if (method != "tools/call") return rpc_error(rpc_code::method_not_found, "未实现的 method: {}", method);

    ++counters_.tool_calls;
    auto result = call_tool(request.params, caller, http);
    // A success needs a result that is not marked as an error. The count comes before the `TRY`
    // below, which returns early on a refused call and would leave it out of `tool_errors`.
    ++(result && !result->is_error ? counters_.tool_successes : counters_.tool_errors);
    return to_json(TRY(std::move(result)));
}

RpcResult<Json> RpcEndpoint::list_tools(const Caller& caller, Surface surface) const {
    const auto tools = TRY(tools_in_scope(caller));
    // The usage ranking is read for the lean surface alone. Its failure is passed on unopened, so
    // that `lean_tool_list` can fall back to fixed names.
    return Json{{"resultType", "complete"},
                {"tools", surface == Surface::Lean ? lean_tool_list(tools, most_used_names()) : to_json(tools)},
                {"ttlMs", tool_list_ttl_ms},
                {"cacheScope", "private"}};
}

RpcResult<ToolsCallResult> RpcEndpoint::call_tool(const Json& params, const Caller& caller, const HttpRequest& http) {
    auto call = TRY_OR(from_json<ToolsCallParams>(params),
                       rpc_error(rpc_code::invalid_params, "tools/call 参数解析失败: {}", error.text));
    // Search and describe work on the tools in scope, so a token doesn't learn of others through
    // them.
    if (call.name == search_tool) return answer_search(TRY(tools_in_scope(caller)), call.arguments);
    if (call.name == describe_tool) return answer_describe(TRY(tools_in_scope(caller)), call.arguments);
    // Unwrapped first, so that the scope, the prompt and the audit row all deal with the real capability.
    if (call.name == invoke_tool) call = TRY_OR(unwrap_invoke(call.arguments), ToolsCallResult::failure(error.text));
    return call_capability(std::move(call), caller, http);
}

RpcResult<ToolsCallResult> RpcEndpoint::call_capability(ToolsCallParams call, const Caller& caller,
                                                        const HttpRequest& http) {
    if (const auto reason = scope_refusal(caller, call.name)) {
        return rpc_error(rpc_code::invalid_request, "Token「{}」无权调用能力 {}（{}）", caller.token_name, call.name,
                         *reason);
    }
    gate::ExecContext context{.caller = std::optional<std::string>(http.text_header("user-agent")),
                              .token_name = caller.token_name,
                              .allowed_capabilities = as_set(caller.allowed_capabilities),
                              .stop = http.stop};
    context.access.visible_credentials = as_set(caller.visible_credentials);

    auto output = gate_.capability_gate.call(context, call.name, std::move(call.arguments));
    if (output) return ToolsCallResult::success(std::move(output->text), std::move(output->structured));
    // A protocol error from the gate becomes a JSON-RPC error; other kinds reach the agent as a
    // failed result with their message.
    if (output.error().kind == ErrorKind::McpProtocol)
        return rpc_error(rpc_code::invalid_request, "{}", output.error());
    return ToolsCallResult::failure(output.error().message());
}

RpcResult<Tools> RpcEndpoint::tools_in_scope(const Caller& caller) const {
    auto tools = TRY_OR(gate::tools_list_entries(gate_.store, gate_.executors),
                        rpc_error(rpc_code::internal_error, "{}", error));
    std::erase_if(tools, [&](const auto& tool) { return scope_refusal(caller, tool.name).has_value(); });
    return tools;
}

// Nothing means permitted. The name is checked first, as that needs no store read; then every
// credential the capability refers to must be visible. With `a` visible, a capability that uses
// `a` and `b` is refused, while one that uses none passes even if the visible list is empty.
std::optional<std::string_view> RpcEndpoint::scope_refusal(const Caller& caller, const std::string& name) const {
    if (caller.allowed_capabilities && !is_one_of(name, *caller.allowed_capabilities))
        return "该能力不在此 token 的能力白名单内";
    if (!caller.visible_credentials) return std::nullopt;

    // The gate reports a record that can't be had, and the access chain checks each credential again.
    const auto capability = gate_.store.select_by_name(name).value_or(std::nullopt);
    const auto is_visible = [&](const auto& credential) { return is_one_of(credential, *caller.visible_credentials); };
    if (capability && !std::ranges::all_of(capability->secret_refs, is_visible)) return "引用了授权范围外的凭据";
    return std::nullopt;
}

// Keeps the order of the ranking, since `hot_names` fills its limited places from the front.
Result<std::vector<std::string>> RpcEndpoint::most_used_names() const {
    const auto stats =
        TRY(gate_.audit.stats(clock_.unix_seconds() - usage_window_seconds, std::nullopt, usage_ranking_length));
    std::vector<std::string> names;
    for (const auto& bucket : stats.top_capabilities) names.push_back(bucket.key);
    return names;
}

}  // namespace tavik::mcp
