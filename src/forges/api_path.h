#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// How an agent's text gets into a request's path and query without reaching another resource.
namespace tavik::forges {

/// Percent-encoded as one segment, slashes too. Refuses an empty text and "." or ".." between slashes, since servers
/// may decode before they route. `argument` names the text in the refusal.
Result<std::string> path_segment(std::string_view argument, std::string_view text);
/// The same, but slashes stay: for file paths and refs.
Result<std::string> path_segments(std::string_view argument, std::string_view text);

/// Whether a URL parser would find "." or ".." among the segments of this encoded path.
bool has_dot_segment(std::string_view encoded_path);

/// Encodes the value, and leaves the path as it is when that is absent or empty.
void push_query_param(std::string& path, std::string_view name, const std::optional<std::string>& value);

struct QueryParam {
    std::string_view name;
    std::optional<std::string> value;
};

/// `push_query_param` for each, in order.
std::string with_query(std::string path, std::initializer_list<QueryParam> params);

}  // namespace tavik::forges
