#pragma once

#include <stop_token>

#include "base/clock.h"
#include "base/files.h"
#include "sentry/records.h"

namespace tavik::sentry {

struct ScanLimits {
    int64_t entries = 200'000;
    int depth = 64;
    Duration time = 60s;
};

/// Sums the files below `root` without opening any, and without following a link, not even `root` itself.
/// The sample has no ids yet.
DirSizeSample measure_directory(const fs::path& root, const Clock& clock, std::stop_token stop,
                                const ScanLimits& limits = {});

}  // namespace tavik::sentry
