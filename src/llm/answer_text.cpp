/*
 * Joins the text blocks of a model's answer and reads the JSON object that such text may contain.
 */
#include "llm/answer_text.h"

namespace tavik::llm {

std::string answer_text(const Json& content) {
    if (content.is_string()) return content.get<std::string>();
    std::string text;
    for (const auto& block : elements(content))
        if (string_at(block, "type") == "text") text += string_at(block, "text").value_or("");
    return text;
}

std::optional<Json> object_in_answer(std::string_view answer) {
    const auto first = answer.find('{');
    const auto last = answer.rfind('}');
    // Taking the first "{" to the last "}" drops prose around the object.
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
    return ok(parse_json(answer.substr(first, last - first + 1)));
}

}  // namespace tavik::llm
