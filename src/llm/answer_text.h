#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// What callers of the chat exchange read out of an answer.
namespace tavik::llm {

/// The text of an answer's content: a plain text, or its text blocks joined.
std::string answer_text(const Json& content);
/// The JSON object in a model's answer, from its first "{" to its last "}": models wrap it in prose or a fence.
std::optional<Json> object_in_answer(std::string_view answer);

}  // namespace tavik::llm
