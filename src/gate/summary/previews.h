#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tavik::net {
class Url;
}

// Short forms of an agent's texts, lists, paths and addresses.
namespace tavik::gate {

std::string first_line_shortened(std::string_view text, size_t chars);
/// The first `max` texts of an array that are not blank, and how many there are if that is more.
std::string join_list_preview(const Json& list, size_t max);

std::string file_name_part(std::string_view path);
/// The first `count` paths whole, for a prompt about files that its tool resolved: a name alone can hide where it is.
std::string first_paths(const Json& paths, size_t count);
std::string repo_dir_name(std::string_view path);

/// The origin of a text that need not be a valid URL.
std::string url_origin(std::string_view text);

struct UrlParts {
    std::string origin;
    std::string path;  ///< With "{id}" for every segment that looks like an identifier.
};
/// Only for http and https.
std::optional<UrlParts> url_parts(const net::Url& url);
std::string_view normalize_path_ids(std::string_view segment);

}  // namespace tavik::gate
