#include "bridge/stdio_server.h"

#include <unistd.h>

#include "base/product.h"
#include "base/text.h"
#include "mcp_protocol/prompts.h"

namespace tavik::bridge {
namespace {

using mcp::rpc_error;
using mcp::RpcResult;
namespace rpc_code = mcp::rpc_code;

constexpr size_t max_calls_in_flight = 32;
constexpr size_t max_message_bytes = 16 << 20;
/// For a script that pipes its requests in and then reads the answers.
constexpr Duration time_for_last_answers = 1s;

constexpr std::string_view fallback_version = "2025-11-25";
constexpr std::string_view version_with_result_types = "2026-07-28";

/// Nothing at the end of the input. Of a line that is too long, one byte more than the limit is kept.
std::optional<std::string> read_line() {
    std::string line;
    int c = 0;
    while ((c = getchar_unlocked()) != EOF && c != '\n') {
        if (line.size() <= max_message_bytes) line += static_cast<char>(c);
    }
    if (c == EOF && line.empty()) return std::nullopt;
    return line;
}

void reply(const Json& id, RpcResult<Json> outcome, bool typed_result = false) {
    if (outcome && typed_result) (*outcome)["resultType"] = "complete";
    if (outcome && !typed_result) outcome->erase("resultType");
    Json message = {{"jsonrpc", "2.0"}, {"id", id}};
    message[outcome ? "result" : "error"] = outcome ? std::move(*outcome) : to_json(outcome.error());
    // One call, under the stream's own lock, so that answers never mingle.
    const auto line = dump_json(message) + '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

bool is_output_closed() {
    pollfd output{.fd = STDOUT_FILENO};
    return poll(&output, 1, 0) > 0;
}

Json prompt_list() {
    auto prompts = member(mcp::list_prompts(), "prompts");
    for (auto& prompt : prompts) {
        if (member(prompt, "arguments").empty()) prompt.erase("arguments");
    }
    return {{"prompts", std::move(prompts)}};
}

RpcResult<Json> prompt_messages(const Json& params) {
    const auto prompt = TRY(mcp::get_prompt(params));
    return Json{{"messages", member(prompt, "messages")}};
}

}  // namespace

StdioServer::StdioServer(Tools& tools, mcp::Surface surface)
    : tools_(tools), surface_(surface), calls_("tavik-forward", max_calls_in_flight) {}

Status StdioServer::serve() {
    while (const auto line = read_line()) receive(*line);
    // A client that dies with answers unread resets its socket, which is a hang-up like any other.
    if (std::ferror(stdin) && errno != ECONNRESET) return os_error(errno);
    wait_for_last_answers();
    return {};
}

void StdioServer::wait_for_last_answers() {
    if (is_output_closed()) return;
    std::unique_lock lock(mutex_);
    call_ended_.wait_for(lock, time_for_last_answers, [this] { return pending_.empty(); });
}

void StdioServer::receive(std::string_view line) {
    if (line.size() > max_message_bytes)
        return reply(nullptr, rpc_error(rpc_code::invalid_request, "Message too large"));
    if (is_blank(line)) return;
    const auto message = parse_json(line);
    if (!message) return reply(nullptr, rpc_error(rpc_code::parse_error, "Parse error: {}", message.error().text));
    // We ask the client nothing, and answering its answers could go on for ever.
    if (has_member(*message, "result") || has_member(*message, "error")) return;

    auto request = from_json<mcp::JsonRpcRequest>(*message);
    if (!message->is_object() || !request || request->jsonrpc != "2.0") {
        return reply(member(*message, "id"), rpc_error(rpc_code::invalid_request, "Invalid Request"));
    }
    if (!request->id.is_null()) return handle(std::move(*request));
    if (request->method == "notifications/cancelled") cancel(member(request->params, "requestId"));
}

void StdioServer::handle(mcp::JsonRpcRequest request) {
    if (request.method != "ping") greeted_ = true;
    if (const auto known = mcp::check_protocol_version(request.params); !known) {
        return reply(request.id, tl::unexpected(known.error()));
    }
    const auto wants_types = [&] {
        return request.method == "server/discover" ||
               mcp::declared_version(request.params).value_or(version_) == version_with_result_types;
    };
    if (request.method == "tools/list" || request.method == "tools/call") {
        const bool typed_result = wants_types();
        return forward(std::move(request), typed_result);
    }
    auto outcome = answer_locally(request);
    reply(request.id, std::move(outcome), wants_types());
}

RpcResult<Json> StdioServer::answer_locally(const mcp::JsonRpcRequest& request) {
    const auto& method = request.method;
    if (method == "initialize") {
        auto result = mcp::initialize(request.params, surface_, bridge_version, fallback_version);
        version_ = *string_at(result, "protocolVersion");
        return result;
    }
    if (method == "server/discover") return mcp::discover(surface_, bridge_version);
    if (method == "ping") return Json::object();
    if (method == "prompts/list") return prompt_list();
    if (method == "prompts/get") return prompt_messages(request.params);
    if (method == "completion/complete") return Json{{"completion", {{"values", Json::array()}}}};
    if (method == "resources/list") return Json{{"resources", Json::array()}};
    if (method == "resources/templates/list") return Json{{"resourceTemplates", Json::array()}};
    return rpc_error(rpc_code::method_not_found, "{}", method);
}

void StdioServer::forward(mcp::JsonRpcRequest request, bool typed_result) {
    const std::lock_guard lock(mutex_);
    const auto call = pending_.insert(pending_.end(), {.id = request.id});
    calls_.spawn([this, call, typed_result, request = std::move(request)](std::stop_token exit) {
        const EitherStop either(call->cancel.get_token(), std::move(exit));
        const auto stop = either.token();
        if (!stop.stop_requested()) {
            auto outcome =
                request.method == "tools/list" ? RpcResult<Json>(tools_.list(stop)) : tools_.call(request.params, stop);
            if (!stop.stop_requested()) reply(request.id, std::move(outcome), typed_result);
        }
        const std::lock_guard ending(mutex_);
        pending_.erase(call);
        call_ended_.notify_one();
    });
}

void StdioServer::cancel(const Json& id) {
    const std::lock_guard lock(mutex_);
    for (auto& call : pending_) {
        if (call.id == id) call.cancel.request_stop();
    }
}

}  // namespace tavik::bridge
