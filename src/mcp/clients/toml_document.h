#pragma once

#include "base/json.h"

namespace tavik::mcp {

using TomlPath = std::vector<std::string>;

/// Another program's TOML file, edited in its text so that everything else stays as the user wrote it. Tables may
/// be spelled with headers, with dotted keys or inline. An edit that would leave invalid TOML fails and changes
/// nothing.
class TomlDocument {
public:
    static Result<TomlDocument> parse(std::string text);

    const std::string& text() const { return text_; }
    /// Tables as objects; of the scalars only strings, the others being null.
    const Json& value() const { return value_; }

    /// Stores a string, or an object of strings as an inline table. Each step to the key is a table or absent.
    Status set(const TomlPath& path, const Json& value);
    /// Removes the key with everything below it.
    Status remove(const TomlPath& path);

private:
    Status adopt(std::string text);

    std::string text_;
    Json value_;
};

}  // namespace tavik::mcp
