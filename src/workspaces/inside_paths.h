#pragma once

#include "base/files.h"

// A path that a caller names inside a working copy. It is checked after its links are resolved, since a link in the
// copy may point anywhere.
namespace tavik::workspaces {

/// The resolved absolute path, by the rules below.
Result<fs::path> inside_target(const fs::path& root, std::string_view given);

/// The path relative to the working copy's root, as git should be told it. Absolute paths are taken when they lie
/// inside. Refuses options, `..`, `.git` and whatever resolves outside the copy or into its `.git`.
Result<std::string> inside_path(const fs::path& root, std::string_view given);

/// The same, for several; the message names the first that fails.
Result<std::vector<std::string>> inside_paths(const fs::path& root, const std::vector<std::string>& given);

}  // namespace tavik::workspaces
