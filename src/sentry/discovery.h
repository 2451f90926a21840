#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "base/user_folders.h"

namespace tavik::sentry {

/// From most to least worth watching. `Payload` means that it seems to hold projects, conversations or an index.
enum class CandidateReason { Payload, Active, Stale, Sparse };
TAVIK_ENUM(CandidateReason, "payload", "active", "stale", "sparse")

struct DirCandidate {
    std::string path;
    std::string label;
    uint32_t entry_count = 0;
    std::optional<int64_t> modified_at;
    bool recommended = false;
    CandidateReason reason = CandidateReason::Sparse;
};
TAVIK_CAMEL_RECORD(DirCandidate, path, label, entry_count, modified_at, recommended, reason)

/// The places where AI tools tend to keep data, best first. Only the top level of each is looked at.
std::vector<DirCandidate> discover_candidate_dirs(const UserFolders& folders, int64_t now);

}  // namespace tavik::sentry
