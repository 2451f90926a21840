#pragma once

#include <optional>

#include "base/files.h"

namespace tavik::platform {

/// The user's documents folder as the desktop names it, or "Documents" in the home folder when it names none.
std::optional<fs::path> user_documents_folder();

/// The folder that the desktop downloads into, or "Downloads" in the home folder when it names none.
fs::path user_downloads_folder();

}  // namespace tavik::platform
