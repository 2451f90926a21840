/*
 * Checks a name against a chain of refusals, any one of which is enough.
 */
#include "base/git_ref_name.h"

#include <algorithm>

#include "base/text.h"

namespace tavik {

bool is_valid_git_ref_name(std::string_view name) {
    if (name.empty() || contains("-/+", name.front()) || contains("./", name.back())) return false;
    if (name.ends_with(".lock") || contains(name, "..") || contains(name, "@{")) return false;
    // Splitting must give back the very same name, so white space inside it or at an end refuses
    // it.
    if (name.find_first_of("*:?[\\^~") != name.npos || split_whitespace(name) != std::vector{name}) return false;
    return std::ranges::none_of(to_code_points(name), [](char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); });
}

}  // namespace tavik
