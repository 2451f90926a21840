#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tavik {

/// The whole name, in any letter case. "*" and "?" are the only wildcards, and match slashes too.
bool glob_match(std::string_view pattern, std::string_view name);

/// An exclusion wins; with no `include` everything else is taken.
bool matches_include_exclude(std::string_view name, std::span<const std::string> include,
                             std::span<const std::string> exclude);

}  // namespace tavik
