#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/record.h"

// The protocol-neutral chat records: content is in the block form (`text`, `tool_use`, `tool_result`) whatever
// protocol the profile speaks.
namespace tavik::llm {

struct ChatMessage {
    std::string role;
    /// A text, or an array of content blocks, kept exactly as received.
    Json content;

    bool operator==(const ChatMessage&) const = default;
};
TAVIK_RECORD(ChatMessage, role, content)

struct ChatRequest {
    /// None means the active profile.
    std::optional<std::string> profile_id;
    std::vector<ChatMessage> messages;
    /// A text, or an array of blocks with `text` members.
    Json system;
    /// Each with `name`, `description` and `input_schema`.
    std::optional<std::vector<Json>> tools;
    /// In place of the profile's model.
    std::optional<std::string> model;
    std::optional<uint32_t> max_tokens;
    bool disable_thinking = false;
};
TAVIK_RECORD(ChatRequest, (profile_id, defaulted), messages, (system, defaulted), (tools, defaulted),
             (model, defaulted), (max_tokens, defaulted), (disable_thinking, defaulted))

struct ChatResponse {
    Json content = Json::array();
    std::optional<std::string> stop_reason;
    std::string model;
    uint32_t input_tokens = 0;
    uint32_t output_tokens = 0;
    /// History messages left out of the request that succeeded.
    uint64_t trimmed_messages = 0;
};
TAVIK_RECORD(ChatResponse, content, stop_reason, model, input_tokens, output_tokens, trimmed_messages)

}  // namespace tavik::llm
