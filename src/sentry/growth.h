#pragma once

#include <span>

#include "sentry/records.h"

namespace tavik::sentry {

struct DirGrowthFinding {
    std::string dir_id;
    std::string label;
    std::string display_path;
    int64_t current_bytes = 0;
    int64_t baseline_bytes = 0;
    double ratio = 0;
    int64_t window_days = baseline_age_days;
    int64_t delta_bytes = 0;
};
TAVIK_CAMEL_RECORD(DirGrowthFinding, dir_id, label, display_path, current_bytes, baseline_bytes, ratio, window_days,
                   delta_bytes)

/// The enabled directories that have at least tripled, and gained at least 200 MiB, since their baseline.
std::vector<DirGrowthFinding> list_growth_findings(std::span<const WatchedDir> dirs);

}  // namespace tavik::sentry
