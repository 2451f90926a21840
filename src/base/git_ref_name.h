#pragma once

#include <string_view>

namespace tavik {

/// A name that passes is read as neither an option nor a refspec on git's command line.
bool is_valid_git_ref_name(std::string_view name);

}  // namespace tavik
