/*
 * Reads and writes JSON through functions that answer with an empty optional, a null or an empty
 * list where the library's accessors would throw. The `*_at` functions look a key up with `member`
 * and pass the result to the matching `as_*` function, so a missing key and a wrong type give the
 * same answer.
 */
#include "base/json.h"

#include "base/json_parser.h"

template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace tavik {

Result<Json> parse_json(std::string_view text) {
    return detail::parse_json(text, detail::RepeatedKeys::LastWins);
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

const Json& member(const Json& object, std::string_view key) {
    // Static, because callers get a reference to it that must outlive the call.
    static const Json null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

bool has_member(const Json& object, std::string_view key) {
    return object.contains(key);
}

std::optional<std::string> as_string(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<bool> as_bool(const Json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<int64_t> as_int(const Json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    // An unsigned value above the signed range, such as 9223372036854775808, would come out
    // negative from the cast.
    if (value.is_number_unsigned() && !std::in_range<int64_t>(value.get<uint64_t>())) return std::nullopt;
    return value.get<int64_t>();
}

std::optional<uint64_t> as_uint(const Json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    // A value built from a signed integer in code may still be zero or more, so only negative ones
    // are refused.
    if (!value.is_number_unsigned() && value.get<int64_t>() < 0) return std::nullopt;
    return value.get<uint64_t>();
}

std::optional<double> as_double(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// The reference points into `value` and holds only while that array lives unchanged.
const std::vector<Json>& elements(const Json& value) {
    static const Json::array_t none;
    return value.is_array() ? value.get_ref<const Json::array_t&>() : none;
}

std::optional<std::string> string_at(const Json& object, std::string_view key) {
    return as_string(member(object, key));
}

std::optional<bool> bool_at(const Json& object, std::string_view key) {
    return as_bool(member(object, key));
}

std::optional<int64_t> int_at(const Json& object, std::string_view key) {
    return as_int(member(object, key));
}

std::optional<uint64_t> uint_at(const Json& object, std::string_view key) {
    return as_uint(member(object, key));
}

std::vector<std::string> strings_at(const Json& object, std::string_view key) {
    std::vector<std::string> strings;
    for (const auto& element : elements(member(object, key))) {
        // Elements that are no strings are skipped, so positions in the result may differ from
        // those in the array.
        if (auto text = as_string(element)) strings.push_back(std::move(*text));
    }
    return strings;
}

}  // namespace tavik
