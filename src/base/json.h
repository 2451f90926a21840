#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavik {

/// Objects keep their keys in order. Read outside values with the functions below or as a record (record.h):
/// the library's own accessors throw, and its `parse` has no bound on nesting.
using Json = nlohmann::ordered_json;

/// Nesting is bounded, strings are UTF-8, and the last of two equal keys wins. Errors end in their line and column.
Result<Json> parse_json(std::string_view text);

/// Compact text; bytes that are not UTF-8 become U+FFFD.
std::string dump_json(const Json& value);
/// Indented by two spaces.
std::string dump_json_pretty(const Json& value);

/// The member of that key; null when there is none, or `object` is no object.
const Json& member(const Json& object, std::string_view key);
bool has_member(const Json& object, std::string_view key);

/// The value, if it has that type.
std::optional<std::string> as_string(const Json& value);
std::optional<bool> as_bool(const Json& value);
std::optional<int64_t> as_int(const Json& value);
std::optional<uint64_t> as_uint(const Json& value);
std::optional<double> as_double(const Json& value);
/// The elements of an array; none for any other value.
const std::vector<Json>& elements(const Json& value);

/// The member, if it is there and has that type.
std::optional<std::string> string_at(const Json& object, std::string_view key);
std::optional<bool> bool_at(const Json& object, std::string_view key);
std::optional<int64_t> int_at(const Json& object, std::string_view key);
std::optional<uint64_t> uint_at(const Json& object, std::string_view key);
/// The strings of the array at that key.
std::vector<std::string> strings_at(const Json& object, std::string_view key);

}  // namespace tavik

// Compiled once, in json.cpp.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
