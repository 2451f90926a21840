#pragma once

#include <span>

#include "base/files.h"
#include "sentry/records.h"

// A dated account of what the monitor has seen, for the user to keep or pass on.
namespace tavik::sentry {

/// How much of each path is hidden: nothing, the user's name, all but the last component, or all of it.
enum class RedactionLevel { None, User, Path, Full };
TAVIK_ENUM(RedactionLevel, "none", "user", "path", "full")

struct DirEvidence {
    std::string label;
    std::string path;
    int64_t size_bytes = 0;
    int64_t file_count = 0;
    std::string scan_status = "never";
    bool comparable = false;
};
TAVIK_CAMEL_RECORD(DirEvidence, label, path, size_bytes, file_count, scan_status, comparable)

struct FindingEvidence {
    std::string label;
    std::string path;
    int64_t current_bytes = 0;
    int64_t baseline_bytes = 0;
    double ratio = 0;
    int64_t window_days = 0;
};
TAVIK_CAMEL_RECORD(FindingEvidence, label, path, current_bytes, baseline_bytes, ratio, window_days)

struct EvidenceSnapshot {
    int64_t generated_at = 0;
    std::string app_version;
    RedactionLevel redaction = RedactionLevel::User;
    std::vector<DirEvidence> dirs;
    std::vector<FindingEvidence> findings;
    std::vector<std::string> limitations;
};
TAVIK_CAMEL_RECORD(EvidenceSnapshot, generated_at, app_version, redaction, dirs, findings, limitations)

EvidenceSnapshot collect_evidence(std::span<const WatchedDir> dirs, RedactionLevel level, const fs::path& home,
                                  int64_t now);

Status save_evidence(const fs::path& file, const EvidenceSnapshot& snapshot);

}  // namespace tavik::sentry
