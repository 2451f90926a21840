#pragma once

#include "base/json.h"

namespace tavik::git {

/// One line of `git push --porcelain`.
struct PushRefResult {
    char flag;
    std::string ref;
    std::string summary;
};

std::vector<PushRefResult> parse_push_porcelain(std::string_view text);

Json git_push_output_schema();
Json push_result_json(const std::vector<PushRefResult>& refs);
std::string push_result_text(const std::vector<PushRefResult>& refs, std::string_view label);

/// How to recover from a failed push. `message` is what git printed; the URLs, refs and `pushed_names` that it
/// echoes are the caller's words, and suggest nothing.
std::optional<std::string_view> push_error_hint(std::string_view message, const std::vector<std::string>& pushed_names);

}  // namespace tavik::git
