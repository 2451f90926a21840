/*
 * Reads named values out of a call's JSON arguments, and refuses arguments that give a record by
 * position. The readers do not check for such records themselves; that is the separate job of
 * require_named_arguments, which walks the value and its schema side by side.
 */
#include "gate/arguments.h"

#include <algorithm>

#include "base/text.h"

namespace tavik::gate {
namespace {

bool has_positional_record(const Json& value, const Json& schema) {
    // Where the schema has no object to offer, it makes no demand, and whatever lies beneath
    // passes.
    if (!schema.is_object()) return false;
    if (value.is_array()) {
        // With items of type "object", `[["GET", "/a"]]` is caught one level down, at the inner
        // array.
        return string_at(schema, "type") == "object" || std::ranges::any_of(elements(value), [&](const Json& element) {
                   return has_positional_record(element, member(schema, "items"));
               });
    }
    if (!value.is_object()) return false;
    for (const auto& [key, content] : value.items()) {
        if (has_positional_record(content, member(member(schema, "properties"), key))) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> json_arg_str(const Json& args, std::string_view key) {
    return non_blank(string_at(args, key));
}

std::optional<std::string> json_arg_str(const Json& args, std::initializer_list<std::string_view> keys) {
    for (const auto key : keys) {
        // A blank value does not end the search; the next key gets its turn.
        if (auto text = json_arg_str(args, key)) return text;
    }
    return std::nullopt;
}

std::string json_arg_str_or(const Json& args, std::string_view key, std::string_view fallback) {
    return json_arg_str(args, key).value_or(std::string(fallback));
}

bool json_arg_flag(const Json& args, std::string_view key, bool fallback) {
    return bool_at(args, key).value_or(fallback);
}

// The two single names come first, then the list in its own order.
std::vector<std::string> credential_names_from_args(const Json& args) {
    std::vector<std::string> names;
    for (const auto key : {"credential_name", "value_credential_name"}) {
        if (auto name = json_arg_str(args, key)) names.push_back(std::move(*name));
    }
    std::ranges::move(strings_at(args, "credential_names"), std::back_inserter(names));
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

Status require_named_arguments(const Json& args, const Json& schema) {
    // An array at the top is refused whatever the schema says, even one that states no type.
    if (args.is_array() || has_positional_record(args, schema)) {
        return invalid_input("参数必须用 JSON 对象按名称传入，不接受按位置排列的数组");
    }
    return {};
}

}  // namespace tavik::gate
