#pragma once

#include "mcp/clients/json5.h"

namespace tavik::mcp {

/// Another program's JSON, JSONC or JSON5 file. Change `value`, and `render` gives the old text with just those
/// changes: comments, layout, key order and the spelling of numbers and strings stay as the user had them.
class JsonDocument {
public:
    static Result<JsonDocument> parse(std::string text);

    /// Fails rather than return a text that would not read back as `value`.
    Result<std::string> render() const;

    Json value;

private:
    JsonDocument(std::string text, Json5 original)
        : value(original.value), text_(std::move(text)), original_(std::move(original)) {}

    std::string text_;
    Json5 original_;
};

}  // namespace tavik::mcp
