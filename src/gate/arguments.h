#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

// How the gate reads a call's arguments. A value of the wrong type counts as absent.
namespace tavik::gate {

/// Trimmed; a blank text counts as absent.
std::optional<std::string> json_arg_str(const Json& args, std::string_view key);
/// The first of these keys that is given.
std::optional<std::string> json_arg_str(const Json& args, std::initializer_list<std::string_view> keys);
std::string json_arg_str_or(const Json& args, std::string_view key, std::string_view fallback);
bool json_arg_flag(const Json& args, std::string_view key, bool fallback = false);

std::vector<std::string> credential_names_from_args(const Json& args);

/// Records can also be read from arrays, by position, but the gate judges a call by its keys. So an array is refused
/// as the arguments, and wherever else the schema wants an object.
Status require_named_arguments(const Json& args, const Json& schema);

}  // namespace tavik::gate
