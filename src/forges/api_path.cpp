#include "forges/api_path.h"

#include "base/encoding.h"
#include "base/text.h"

namespace tavik::forges {
namespace {

bool is_dots(std::string_view segment) {
    return segment == "." || segment == "..";
}

Result<std::string> encode_for_path(std::string_view argument, std::string_view text, std::string_view keep) {
    if (text.empty()) return invalid_input("{} 不能为空", argument);
    if (std::ranges::any_of(split(text, "/"), is_dots)) {
        return invalid_input("{} 不能含 . 或 .. 路径段: {}", argument, text);
    }
    return percent_encode(text, keep);
}

}  // namespace

Result<std::string> path_segment(std::string_view argument, std::string_view text) {
    return encode_for_path(argument, text, "");
}

Result<std::string> path_segments(std::string_view argument, std::string_view text) {
    return encode_for_path(argument, text, "/");
}

bool has_dot_segment(std::string_view encoded_path) {
    const auto path = replace_all(encoded_path.substr(0, encoded_path.find_first_of("?#")), "\\", "/");
    return std::ranges::any_of(split(path, "/"), [](auto segment) { return is_dots(percent_decode(segment)); });
}

void push_query_param(std::string& path, std::string_view name, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    path += fmt::format("{}{}={}", contains(path, '?') ? '&' : '?', name, percent_encode(*value));
}

std::string with_query(std::string path, std::initializer_list<QueryParam> params) {
    for (const auto& [name, value] : params) push_query_param(path, name, value);
    return path;
}

}  // namespace tavik::forges
