/*
 * Builds JSON schema objects by starting from a "type" member and adding the caller's entries on
 * top.
 */
#include "gate/schema.h"

namespace tavik::gate {
namespace {

Json extended(Json object, const SchemaEntries& entries) {
    // Assigns by key, so a later entry replaces an earlier one: a "description" in `more` wins
    // over the argument of `property`.
    for (const auto& [key, value] : entries) object[std::string(key)] = value;
    return object;
}

}  // namespace

Json typed(Json type, const SchemaEntries& more) {
    return extended(Json::object({{"type", std::move(type)}}), more);
}

Json property(std::string_view type, std::string_view description, const SchemaEntries& more) {
    return extended(typed(type, {{"description", description}}), more);
}

Json nullable(std::string_view type) {
    // "string" gives ["string", "null"], which is a value for "type" and not a schema by itself.
    return Json::array({type, "null"});
}

Json array_of(Json items) {
    return typed("array", {{"items", std::move(items)}});
}

Json object_schema(const SchemaEntries& properties, const std::vector<std::string_view>& required) {
    auto schema = typed("object", {{"properties", extended(Json::object(), properties)}});
    if (!required.empty()) schema["required"] = required;
    return schema;
}

}  // namespace tavik::gate
