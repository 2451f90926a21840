#pragma once

#include <string>
#include <string_view>

#include "share/share_error.h"

namespace tavik::share {

/// A name that can't climb out of a folder and is valid on every system a pack may reach: the last component only,
/// trimmed, with reserved characters and device names defused, at most 180 characters. Applied by the writer and
/// again by the reader.
ShareResult<std::string> safe_entry_name(std::string_view name);

}  // namespace tavik::share
