#pragma once

#include "base/json.h"

namespace tavik::mcp {

/// Where a value stands in its text, as byte offsets.
struct Json5Span {
    size_t begin = 0;
    size_t end = 0;
    std::vector<Json5Span> children;

    // Of a child only.
    size_t item_begin = 0;  ///< At a member's key.
    std::string key;
    std::optional<size_t> comma;
};

struct Json5 {
    Json value;
    Json5Span span;
};

/// Reads JSON, JSON with comments, and JSON5. A number that JSON can't hold reads as null.
Result<Json5> parse_json5(std::string_view text);

}  // namespace tavik::mcp
