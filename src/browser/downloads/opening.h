#pragma once

#include "base/files.h"

namespace tavik::browser {

/// Whether opening the file would run it rather than show it: an execute bit, a name that runs, or the desktop's word.
bool runs_when_opened(const fs::path& path, bool desktop_would_run);

}  // namespace tavik::browser
