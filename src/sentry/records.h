#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace tavik::sentry {

/// Only complete samples can be compared: the others count too little.
enum class SampleStatus { Complete, Truncated, Partial, Failed };
TAVIK_ENUM(SampleStatus, "complete", "truncated", "partial", "failed")

struct DirSizeSample {
    int64_t id = 0;
    std::string dir_id;
    int64_t size_bytes = 0;
    int64_t file_count = 0;
    int64_t skipped_count = 0;
    SampleStatus status = SampleStatus::Complete;
    int64_t started_at = 0;
    int64_t finished_at = 0;

    bool is_complete() const { return status == SampleStatus::Complete; }
};
TAVIK_CAMEL_RECORD(DirSizeSample, id, dir_id, size_bytes, file_count, skipped_count, status, started_at, finished_at)

enum class WatchSource { Manual, Auto };
TAVIK_ENUM(WatchSource, "manual", "auto")

inline constexpr int baseline_age_days = 7;

struct WatchedDir {
    std::string id;
    /// Normalised, to find duplicates and overlaps.
    std::string path;
    /// As the user gave it.
    std::string display_path;
    std::string label;
    bool enabled = true;
    WatchSource source = WatchSource::Manual;
    int64_t created_at = 0;
    std::optional<DirSizeSample> latest;
    /// The newest complete sample that is at least `baseline_age_days` old.
    std::optional<DirSizeSample> baseline;
    /// The sizes of the last complete samples, oldest first.
    std::vector<int64_t> trend;
};
TAVIK_CAMEL_RECORD(WatchedDir, id, path, display_path, label, enabled, source, created_at, latest, baseline, trend)

}  // namespace tavik::sentry
