#pragma once

#include "base/files.h"

namespace tavik::tools {

/// Refuses a run when a `.cargo` folder of the project or of its ancestors could redirect the token: another registry,
/// a proxy, or a program that cargo would start. The user's own cargo home is trusted.
Status scan_project_cargo_config(const fs::path& project, const std::optional<fs::path>& cargo_home);

}  // namespace tavik::tools
