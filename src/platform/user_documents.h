#pragma once

#include <optional>

#include "base/files.h"

namespace tavik::platform {

/// The user's documents folder as the desktop names it, or "Documents" in the home folder when it names none.
std::optional<fs::path> user_documents_folder();

}  // namespace tavik::platform
