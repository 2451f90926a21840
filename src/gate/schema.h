#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

// The usual shapes of a tool's JSON schemas. Keys stay in the order in which they are written.
namespace tavik::gate {

using SchemaEntries = std::vector<std::pair<std::string_view, Json>>;

/// {"type": type, more…}; `type` may be a list, as `nullable` makes it.
Json typed(Json type, const SchemaEntries& more = {});
/// {"type": type, "description": description, more…}
Json property(std::string_view type, std::string_view description, const SchemaEntries& more = {});
Json nullable(std::string_view type);
Json array_of(Json items);
/// "required" is left out when nothing is.
Json object_schema(const SchemaEntries& properties, const std::vector<std::string_view>& required = {});

}  // namespace tavik::gate
