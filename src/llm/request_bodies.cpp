/*
 * Builds a new JSON body for either protocol from the same ChatRequest, and handles optional extra
 * members apart from that. The OpenAI builder takes block content apart into text, tool results
 * and tool calls, while the Anthropic builder keeps messages in the form to_json gives them.
 * Thinking-off members travel separately: thinking_off_fields finds them, merge_members puts them
 * into a finished body, carries_members tells whether they are in it, and remove_members takes
 * them out. Nothing is remembered between calls, so the caller decides when to apply or withdraw
 * them.
 */
#include "llm/request_bodies.h"

#include "base/text.h"

namespace tavik::llm {
namespace {

using std::string;

// Blocks of another type, or without a text, are passed over; texts "a" and "b" give "a\nb".
string joined_texts(const Json& blocks, std::string_view type) {
    std::vector<string> texts;
    for (const auto& block : elements(blocks))
        if (as_string(member(block, "type")) == type)
            if (auto text = as_string(member(block, "text"))) texts.push_back(std::move(*text));
    return join(texts, "\n");
}

// Unlike joined_texts, this takes the text of a block whatever its type. An empty result makes
// openai_request_body leave out the system message.
string system_text(const Json& system) {
    if (system.is_string()) return system.get<string>();
    std::vector<string> texts;
    for (const auto& block : elements(system))
        if (auto text = as_string(member(block, "text"))) texts.push_back(std::move(*text));
    return join(texts, "\n");
}

void add_openai_messages(Json& out, const ChatMessage& message) {
    const auto& content = message.content;
    if (content.is_string()) {
        out.push_back({{"role", message.role}, {"content", content}});
        return;
    }
    if (!content.is_array()) return;
    if (message.role == "user") {
        if (const auto text = joined_texts(content, "text"); !text.empty())
            out.push_back({{"role", "user"}, {"content", text}});
        // Each result becomes its own message, tied to its call by tool_call_id: two tool_result
        // blocks in one user turn give two "tool" messages.
        for (const auto& block : elements(content)) {
            if (as_string(member(block, "type")) != "tool_result") continue;
            out.push_back({{"role", "tool"},
                           {"tool_call_id", as_string(member(block, "tool_use_id")).value_or("")},
                           {"content", as_string(member(block, "content")).value_or("")}});
        }
    } else if (message.role == "assistant") {
        Json calls = Json::array();
        for (const auto& block : elements(content)) {
            if (as_string(member(block, "type")) != "tool_use") continue;
            // The OpenAI form carries arguments as JSON text, not as an object, so the input is
            // serialized. A null input becomes "{}", which still parses as an object.
            const auto& input = member(block, "input");
            calls.push_back({{"id", as_string(member(block, "id")).value_or("")},
                             {"type", "function"},
                             {"function",
                              {{"name", as_string(member(block, "name")).value_or("")},
                               {"arguments", dump_json(input.is_null() ? Json::object() : input)}}}});
        }
        const auto text = joined_texts(content, "text");
        // A turn that only calls tools has null content instead of an empty text.
        Json turn{{"role", "assistant"}, {"content", text.empty() ? Json(nullptr) : Json(text)}};
        // Left out when there are no calls, so the body has no empty tool_calls array.
        if (!calls.empty()) turn["tool_calls"] = std::move(calls);
        out.push_back(std::move(turn));
    }
}

// A model named in the request wins over the one in the profile.
string model_of(const ApiProfileInfo& profile, const ChatRequest& request) {
    return request.model.value_or(profile.model);
}

}  // namespace

Json openai_request_body(const PresetTable& presets, const ApiProfileInfo& profile, const ChatRequest& request) {
    Json messages = Json::array();
    // Pushed before the history, so the system message comes first in the array.
    if (const auto system = system_text(request.system); !system.empty())
        messages.push_back({{"role", "system"}, {"content", system}});
    for (const auto& message : request.messages) add_openai_messages(messages, message);
    Json body{{"model", model_of(profile, request)},
              {"max_tokens", request_max_tokens(presets, profile, request.max_tokens)},
              {"messages", std::move(messages)}};
    if (request.tools && !request.tools->empty()) {
        Json tools = Json::array();
        for (const auto& tool : *request.tools) {
            // A tool without a schema is declared as an object without properties, so that
            // "parameters" is not null.
            const auto& schema = member(tool, "input_schema");
            tools.push_back(
                {{"type", "function"},
                 {"function",
                  {{"name", member(tool, "name")},
                   {"description", member(tool, "description")},
                   {"parameters",
                    schema.is_null() ? Json{{"type", "object"}, {"properties", Json::object()}} : schema}}}});
        }
        body["tools"] = std::move(tools);
    }
    return body;
}

Json anthropic_request_body(const PresetTable& presets, const ApiProfileInfo& profile, const ChatRequest& request) {
    Json messages = Json::array();
    for (const auto& message : request.messages) messages.push_back(to_json(message));
    Json body{{"model", model_of(profile, request)},
              {"max_tokens", request_max_tokens(presets, profile, request.max_tokens)},
              {"messages", std::move(messages)},
              {"stream", true}};
    // Passed on unflattened, so a system prompt made of blocks keeps its structure, which the
    // OpenAI body reduces to text.
    if (!request.system.is_null()) body["system"] = request.system;
    if (request.tools && !request.tools->empty()) {
        Json tools = Json::array();
        for (const auto& tool : *request.tools) {
            // Copies three known members only. Others that a tool carries do not reach the body,
            // and an absent one is left out instead of being sent as null.
            Json kept = Json::object();
            for (const auto* key : {"name", "description", "input_schema"})
                if (has_member(tool, key)) kept[key] = member(tool, key);
            tools.push_back(std::move(kept));
        }
        body["tools"] = std::move(tools);
    }
    return body;
}

// The result is an empty object in three cases: no preset matches the vendor, the preset has no
// such members, or validate_thinking_off yields nothing for them.
Json thinking_off_fields(const PresetTable& presets, const ApiProfileInfo& profile, ProviderKind kind) {
    const auto* preset = presets.by_key(presets.vendor_for_base_url(kind, profile.base_url));
    if (!preset || !preset->thinking_off) return Json::object();
    return validate_thinking_off(*preset->thinking_off).value_or(Json::object());
}

void merge_members(Json& body, const Json& fields) {
    if (!body.is_object()) return;
    for (const auto& [key, value] : fields.items()) body[key] = value;
}

bool carries_members(const Json& body, const Json& fields) {
    // The loop alone would answer true for no members. Answering false means that true implies
    // there is something to remove.
    if (fields.empty()) return false;
    for (const auto& [key, value] : fields.items())
        if (!has_member(body, key) || member(body, key) != value) return false;
    return true;
}

// Goes by name and ignores the value, so a member set to something else is removed too;
// carries_members is the test for exact values. Names that are absent do no harm, but the body has
// to be an object when there are fields.
void remove_members(Json& body, const Json& fields) {
    for (const auto& [key, value] : fields.items()) body.erase(key);
}

}  // namespace tavik::llm
