#pragma once

#include "base/json.h"

// The reader behind parse_json and parse_record.
namespace tavik::detail {

enum class RepeatedKeys { LastWins, Keep };

/// Where a value and its children stand in the text, as byte offsets.
struct JsonSpan {
    size_t key_end = 0;
    size_t begin = 0;
    size_t end = 0;
    std::vector<JsonSpan> children;
};

Result<Json> parse_json(std::string_view text, RepeatedKeys repeated_keys, JsonSpan* span = nullptr);

/// The failure `what`, met after reading `offset` bytes of the text.
Failure json_error_at(std::string_view what, std::string_view text, size_t offset);

}  // namespace tavik::detail
