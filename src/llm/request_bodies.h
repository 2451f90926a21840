#pragma once

#include "base/json.h"
#include "llm/chat.h"
#include "llm/context_budget.h"
#include "llm/presets.h"
#include "llm/profiles.h"

// The bodies of a chat request in each protocol, from one protocol-neutral history.
namespace tavik::llm {

/// The OpenAI-compatible body, without `stream` and `stream_options`, and without thinking-off members.
Json openai_request_body(const PresetTable& presets, const ApiProfileInfo& profile, const ChatRequest& request);
/// The Anthropic body with `stream`, without thinking-off members.
Json anthropic_request_body(const PresetTable& presets, const ApiProfileInfo& profile, const ChatRequest& request);

/// The members that switch the model's thinking off at the profile's vendor; empty when it has none.
Json thinking_off_fields(const PresetTable& presets, const ApiProfileInfo& profile, ProviderKind kind);
/// Sets each member, replacing one of the same name.
void merge_members(Json& body, const Json& fields);
/// Whether the body carries every member exactly as given.
bool carries_members(const Json& body, const Json& fields);
void remove_members(Json& body, const Json& fields);

}  // namespace tavik::llm
