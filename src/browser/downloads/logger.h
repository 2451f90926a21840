#pragma once

#include "base/log.h"

namespace tavik::browser {

/// Every part of the downloads logs under one target.
inline constexpr Logger downloads_logger{"tavik_lib::services::vault::browser_downloads"};

}  // namespace tavik::browser
