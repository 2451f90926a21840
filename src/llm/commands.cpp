/*
 * Binds the pages' command names to the language-model client's objects and turns a running answer
 * into events. For a streamed chat, the handler calls the exchange with a sink, the sink emits
 * each piece under the stream's id, and the finished answer goes out both as a closing event and
 * as the command's result. The other handlers pass their arguments on with little logic of their
 * own. Handlers keep references to the objects given at registration, so these must live as long
 * as commands can run.
 */
#include "llm/commands.h"

#include "llm/bundles.h"

namespace tavik::llm {
namespace {

using std::optional;
using std::string;

// Streams share this one name, so each payload carries `stream_id` for the pages to tell them
// apart.
constexpr std::string_view stream_event = "vault://llm-stream";

/// The stream event of a delta; what the parser keeps for itself (reasoning, usage, stop) is none.
std::optional<Json> delta_event(const string& stream_id, const ParserEvent& delta) {
    if (const auto* text = std::get_if<TextDelta>(&delta))
        return Json{
            {"kind", "text_delta"}, {"stream_id", stream_id}, {"block_index", text->index}, {"text", text->text}};
    if (const auto* start = std::get_if<ToolUseStart>(&delta))
        return Json{{"kind", "tool_use_start"},
                    {"stream_id", stream_id},
                    {"block_index", start->index},
                    {"id", start->id},
                    {"name", start->name}};
    if (const auto* input = std::get_if<ToolInputDelta>(&delta))
        return Json{{"kind", "tool_use_input_delta"},
                    {"stream_id", stream_id},
                    {"block_index", input->index},
                    {"partial_json", input->partial_json}};
    // A new kind of parser event ends here silently until it gets a branch above.
    return std::nullopt;
}

// An answer that comes as one piece of text emits start, text_delta and done, in that order. The
// sink's lambdas refer to `id` and to the local `emit`, so the sink must not be used after this
// function returns.
Result<ChatResponse> chat_stream(const ChatExchange& chat, const Events& events, const ChatRequest& request,
                                 const string& id, std::stop_token stop) {
    const auto emit = [&](const Json& event) { events.emit(string(stream_event), event); };
    const StreamSink sink{.started =
                              [&](const string& model) {
                                  emit({{"kind", "start"}, {"stream_id", id}, {"model", model}});
                              },
                          .delta =
                              [&](const ParserEvent& delta) {
                                  if (auto event = delta_event(id, delta)) emit(*event);
                              },
                          .failed =
                              [&](const AppError& error) {
                                  // A request refused before its stream began, or a body that
                                  // breaks off, emits no error event; the page learns of it from
                                  // the command's result.
                                  emit({{"kind", "error"}, {"stream_id", id}, {"message", error.message()}});
                              }};
    auto answer = chat.stream_chat(request, id, stop, sink);
    // A cancelled stream counts as an answer, so it too closes with done, holding what had come
    // until then.
    if (answer) {
        // The event shows the answer as the endpoint gave it; only the result counts what trimming left out.
        auto shown = *answer;
        shown.trimmed_messages = 0;
        emit({{"kind", "done"}, {"stream_id", id}, {"response", to_json(shown)}});
    }
    return answer;
}

}  // namespace

// The names in braces belong to the handler's parameters by position, so both lists must change
// together.
void register_llm_commands(CommandTable& table, const PresetTable& presets, ProfileStore& profiles,
                           std::function<Status()> require_reveal) {
    table.sync("llm_list_presets", {}, [&presets] { return presets.listing(); });
    table.sync("llm_list_profiles", {}, [&profiles] { return profiles.list(); });
    table.sync("llm_create_profile", {"input", "setActive"}, [&profiles](ApiProfileInput input, optional<bool> active) {
        // A page that leaves out `setActive` gets a profile that is created but not made active.
        return profiles.create(input, active.value_or(false));
    });
    table.sync("llm_update_profile", {"id", "input"},
               [&profiles](string id, ApiProfileInput input) { return profiles.update(id, input); });
    table.sync("llm_delete_profile", {"id"}, [&profiles](string id) { return profiles.remove(id); });
    table.sync("llm_set_active_profile", {"id"}, [&profiles](optional<string> id) { return profiles.set_active(id); });
    table.sync("llm_parse_quorvel", {"text"},
               [&presets](string text) { return parse_exchange_document(presets, text); });
    table.sync("llm_export_profile_as_quorvel", {"id"}, [&profiles, require_reveal](string id) -> Result<string> {
        // This has to come before the export: a failure returns at once, so no text holding the
        // key is built.
        TRY(require_reveal());
        return export_exchange_document(profiles, id);
    });
}

// A stream needs an id because its events carry it. A plain chat may go without one, but is then
// not registered and `llm_chat_cancel` can't reach it.
void register_chat_commands(CommandTable& table, const ChatExchange& chat, const Events& events) {
    table.async("llm_chat_stream", {"req", "streamId"},
                [&chat, &events](ChatRequest request, string id, std::stop_token stop) {
                    return chat_stream(chat, events, request, id, stop);
                });
    table.async("llm_chat", {"req", "requestId"},
                [&chat](ChatRequest request, optional<string> id, std::stop_token stop) {
                    return chat.chat(request, id, stop);
                });
    // The registry serves both kinds of chat, so a stream is stopped by passing its `streamId`
    // here as `requestId`.
    table.sync("llm_chat_cancel", {"requestId"}, [&chat](string id) { return chat.registry().cancel(id); });
}

void register_endpoint_commands(CommandTable& table, const EndpointCheck& check) {
    // Both draft commands rely on this order, in their parameters and again in the braces that
    // build the draft. Neighbouring values are strings alike, so a swap would still compile.
    const std::vector<string> draft_keys{"provider", "baseUrl", "apiKey", "model", "existingId"};
    table.async("llm_verify_endpoint", draft_keys,
                [&check](string provider, optional<string> base_url, optional<string> api_key, optional<string> model,
                         optional<string> existing_id, std::stop_token stop) {
                    return check.verify({provider, base_url, api_key, model, existing_id}, stop);
                });
    // Unlike the listing above, a test prompt needs a model, so `model` is not optional here.
    table.async("llm_test_draft", draft_keys,
                [&check](string provider, optional<string> base_url, optional<string> api_key, string model,
                         optional<string> existing_id, std::stop_token stop) {
                    return check.test_draft({provider, base_url, api_key, model, existing_id}, stop);
                });
    table.async("llm_test_connection", {"profileId"},
                [&check](optional<string> id, std::stop_token stop) { return check.test_profile(id, stop); });
}

// Any of these may run the move of the plain history, or wait for it, before doing its own work.
void register_history_commands(CommandTable& table, ChatHistory& history) {
    table.async("llm_history_get", {"key"}, [&history](string key) { return history.get(key); });
    table.async("llm_history_set", {"key", "value"},
                [&history](string key, Json value) { return history.set(key, value); });
    table.async("llm_history_delete", {"key"}, [&history](string key) { return history.remove(key); });
}

}  // namespace tavik::llm
