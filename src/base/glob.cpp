/*
 * Matches names against wildcard patterns by code points, so `?` takes a whole character and not a
 * byte of one; the include and exclude lists run that match for each pattern.
 */
#include "base/glob.h"

#include <algorithm>

#include "base/text.h"

namespace tavik {

bool glob_match(std::string_view pattern, std::string_view name) {
    const auto wanted = to_code_points(to_lower(pattern));
    const auto text = to_code_points(to_lower(name));
    size_t at = 0;
    // Only the latest star ever needs to take more, so no pattern costs more than its length times the name's.
    std::optional<size_t> after_star;
    size_t star_end = 0;
    for (size_t read = 0; read < text.size();) {
        if (at < wanted.size() && wanted[at] == '*') {
            after_star = ++at;
            star_end = read;
        } else if (at < wanted.size() && (wanted[at] == '?' || wanted[at] == text[read])) {
            ++at;
            ++read;
        } else if (after_star) {
            // On a mismatch the latest star takes one more character: for `*ab` on `aab`, `b`
            // meets the second `a`, `star_end` goes from 0 to 1 and reading resumes there.
            at = *after_star;
            read = ++star_end;
        } else {
            return false;
        }
    }
    // The name is used up; only stars, which may match nothing, can be left over.
    return wanted.find_first_not_of('*', at) == wanted.npos;
}

bool matches_include_exclude(std::string_view name, std::span<const std::string> include,
                             std::span<const std::string> exclude) {
    const auto matches = [name](const std::string& pattern) { return glob_match(pattern, name); };
    return std::ranges::none_of(exclude, matches) && (include.empty() || std::ranges::any_of(include, matches));
}

}  // namespace tavik
