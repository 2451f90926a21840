/*
 * Compares the latest sample of each enabled directory with its baseline and reports the growth
 * that passes two thresholds at once. It only computes on the samples it is given, and findings
 * keep the order of the input.
 */
#include "sentry/growth.h"

namespace tavik::sentry {
namespace {

// Each threshold covers for the other: the ratio alone would report 1 MiB growing to 4 MiB, and
// the difference alone 10 GiB growing to 11 GiB.
constexpr int64_t min_growth = 200 * 1024 * 1024;
constexpr double min_ratio = 3.0;

std::optional<DirGrowthFinding> growth_finding_for(const WatchedDir& dir) {
    if (!dir.latest || !dir.latest->is_complete() || !dir.baseline || !dir.baseline->is_complete()) return std::nullopt;
    const int64_t current = dir.latest->size_bytes;
    const int64_t baseline = dir.baseline->size_bytes;
    // A zero baseline must be ruled out before the division. Growth from 100 MiB to 300 MiB just
    // passes both tests.
    if (baseline <= 0 || current - baseline < min_growth) return std::nullopt;
    const double ratio = double(current) / double(baseline);
    if (ratio < min_ratio) return std::nullopt;
    return DirGrowthFinding{.dir_id = dir.id,
                            .label = dir.label,
                            .display_path = dir.display_path,
                            .current_bytes = current,
                            .baseline_bytes = baseline,
                            .ratio = ratio,
                            .delta_bytes = current - baseline};
}

}  // namespace

std::vector<DirGrowthFinding> list_growth_findings(std::span<const WatchedDir> dirs) {
    std::vector<DirGrowthFinding> findings;
    for (const auto& dir : dirs) {
        if (!dir.enabled) continue;
        if (auto finding = growth_finding_for(dir)) findings.push_back(std::move(*finding));
    }
    return findings;
}

}  // namespace tavik::sentry
