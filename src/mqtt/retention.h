#pragma once

#include "store/settings.h"

namespace tavik::mqtt {

/// Days of history that the cleaner keeps; 0 or less keeps it however old. Missing or unreadable: the default.
int64_t retention_days(const store::Settings& settings);
/// Stored within 0 (no age limit) and ten years.
Status set_retention_days(store::Settings& settings, int64_t days);

}  // namespace tavik::mqtt
