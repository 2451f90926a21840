#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik {

/// A name from outside (an archive's entry, an attachment) as a file of ours may take it: the last component only,
/// trimmed, with control and reserved characters and device names defused, at most 180 characters, so that it can't
/// climb out of a folder and is valid on every system the file may reach. Nothing when it names no file at all.
std::optional<std::string> safe_file_name(std::string_view name);

}  // namespace tavik
