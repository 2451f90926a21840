#pragma once

#include <optional>
#include <vector>

#include "llm/chat.h"
#include "llm/presets.h"
#include "llm/profiles.h"

// How much history a request may carry. A message's size is estimated without a tokenizer, from the bytes of its
// compact JSON, written by the serialiser that writes the request body.
namespace tavik::llm {

/// Output tokens assumed when a request names no maximum.
inline constexpr uint32_t default_max_tokens = 4096;
/// Taken off every budget, and the output cap of a model that has no output limit.
inline constexpr uint32_t context_reserve = 8192;

uint32_t estimate_message_tokens(const ChatMessage& message);
/// Saturating.
uint32_t estimate_tokens(const std::vector<ChatMessage>& messages);
bool is_tool_result_message(const ChatMessage& message);
bool has_tool_use_block(const ChatMessage& message);

struct TrimmedHistory {
    std::vector<ChatMessage> messages;
    size_t dropped = 0;
};

/// Drops the oldest messages until the rest fits, keeping each tool result with its call, and the first plain user
/// message when it is small enough.
TrimmedHistory trim_history(const std::vector<ChatMessage>& messages, std::optional<uint32_t> budget);

/// The user's limits, filled in from the profile's preset model.
std::optional<TokenLimits> profile_token_limits(const PresetTable& presets, const ApiProfileInfo& profile);
/// The `max_tokens` that a request carries.
uint32_t request_max_tokens(const PresetTable& presets, const ApiProfileInfo& profile,
                            std::optional<uint32_t> requested);

struct TrimmedRequest {
    ChatRequest request;
    size_t dropped = 0;
};
TrimmedRequest trim_history_to_context(const PresetTable& presets, const ApiProfileInfo& profile,
                                       const ChatRequest& request);

/// After an endpoint still found the prompt too long: halves the history. Returns how many messages it dropped.
size_t shrink_history_for_retry(std::vector<ChatMessage>& messages);

}  // namespace tavik::llm
