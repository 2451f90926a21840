/*
 * Sends tool requests to the desktop program through `forwarder_` and reshapes its answers into
 * what the protocol allows. A listing goes through `decode_tools`, and the decoded copy stays in
 * `last_listed_` as the answer for when forwarding fails. A call has its params checked first, and
 * its answer goes through `tool_result`. `mutex_` guards the kept list alone and is taken after
 * the forward has returned, so a slow request holds up no other.
 */
#include "bridge/tools.h"

#include "bridge/notes.h"

namespace tavik::bridge {
namespace {

struct ToolAnnotations {
    std::optional<std::string> title;
    std::optional<bool> read_only_hint;
    std::optional<bool> destructive_hint;
    std::optional<bool> idempotent_hint;
    std::optional<bool> open_world_hint;
};
TAVIK_CAMEL_RECORD(ToolAnnotations, (title, omit_empty), (read_only_hint, omit_empty), (destructive_hint, omit_empty),
                   (idempotent_hint, omit_empty), (open_world_hint, omit_empty))

struct ToolDescriptor {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> description;
    Json input_schema;
    std::optional<Json> output_schema;
    std::optional<ToolAnnotations> annotations;
    std::optional<std::vector<Json>> icons;
    std::optional<Json> meta;

    // The `Json` members say nothing of their shape, so it is checked here: schemas and `_meta`
    // must be objects, and the optional ones may be absent.
    bool is_well_formed() const {
        return input_schema.is_object() && (!output_schema || output_schema->is_object()) &&
               (!meta || meta->is_object());
    }
};
TAVIK_CAMEL_RECORD(ToolDescriptor, name, (title, omit_empty), (description, omit_empty), input_schema,
                   (output_schema, omit_empty), (annotations, omit_empty), (icons, omit_empty),
                   (meta, key("_meta"), omit_empty))

/// One malformed descriptor would make a client reject the whole list, so it is reduced to what is usable.
Json decode_tools(const Json& listed) {
    auto tools = Json::array();
    for (const auto& element : elements(listed)) {
        const auto name = string_at(element, "name");
        // Without a string name there is nothing to call the tool by, so the element is left out.
        if (!name) continue;
        auto tool = from_json<ToolDescriptor>(element);
        if (!tool || !tool->is_well_formed()) {
            // `{"name":"a","title":"T","inputSchema":[]}` fails the shape check and comes out as
            // `a` with the input schema `{}`; its title is lost.
            const auto& schema = member(element, "inputSchema");
            tool = ToolDescriptor{.name = *name,
                                  .description = string_at(element, "description"),
                                  .input_schema = schema.is_object() ? schema : Json::object()};
        }
        // Written from the struct, so a field that `ToolDescriptor` does not declare never reaches
        // the client.
        tools.push_back(to_json(*tool));
    }
    return tools;
}

mcp::ToolsCallResult tool_result(const Json& result) {
    mcp::ToolsCallResult answer{.is_error = bool_at(result, "isError").value_or(false)};
    for (const auto& item : elements(member(result, "content"))) {
        const auto text = string_at(item, "text");
        // An item without a string `text`, such as an image, is passed on as text holding its own
        // JSON.
        answer.content.push_back({.text = text ? *text : dump_json(item)});
    }
    // The client gets at least one content item, here a default one.
    if (answer.content.empty()) answer.content.emplace_back();
    if (const auto& structured = member(result, "structuredContent"); !structured.is_null()) {
        answer.structured_content = structured;
    }
    return answer;
}

}  // namespace

Json Tools::list(std::stop_token stop) {
    const auto result = forwarder_.forward("tools/list", Json::object(), std::move(stop));
    if (!result) {
        note("tools/list 转发失败，回退缓存: {}", result.error().display());
        const std::lock_guard lock(mutex_);
        // A lifetime of 0 keeps the client from holding on to the old list. Before the first
        // successful listing the tools are an empty array.
        return {{"tools", last_listed_}, {"ttlMs", 0}, {"cacheScope", "private"}};
    }
    const auto tools = decode_tools(member(*result, "tools"));
    const std::lock_guard lock(mutex_);
    last_listed_ = tools;
    // Only the exact word "public" widens the scope; a missing or unknown value becomes "private".
    return {{"tools", tools},
            {"ttlMs", uint_at(*result, "ttlMs").value_or(0)},
            {"cacheScope", string_at(*result, "cacheScope") == "public" ? "public" : "private"}};
}

mcp::RpcResult<Json> Tools::call(const Json& params, std::stop_token stop) {
    using namespace mcp::rpc_code;
    auto call = TRY_OR(from_json<mcp::ToolsCallParams>(params), mcp::rpc_error(invalid_params, "{}", error.text));
    // A tool without parameters may be called with no arguments; the desktop program then gets an
    // empty object.
    if (call.arguments.is_null()) call.arguments = Json::object();
    if (!call.arguments.is_object()) return mcp::rpc_error(invalid_params, "arguments must be an object");

    const auto result = forwarder_.forward("tools/call", to_json(call), std::move(stop));
    // A tool that ran and reported `isError` also ends here, as a result and not as an RPC error.
    if (result) return to_json(tool_result(*result));
    const auto& error = result.error();
    if (!error.rpc_code) return to_json(mcp::ToolsCallResult::failure(error.message));
    // Of the codes only `invalid_params` is kept: -32601, for one, becomes `internal_error`. The
    // message is a format argument, so braces in it stay text.
    return mcp::rpc_error(error.rpc_code == invalid_params ? invalid_params : internal_error, "{}", error.message);
}

}  // namespace tavik::bridge
