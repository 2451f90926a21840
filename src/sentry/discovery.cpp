/*
 * Finds folders worth offering for watching. It gathers the hidden folders of the home folder and
 * the folders inside the user's data, config, state and cache folders, classes each by the names
 * directly inside it and its modification time, and sorts the result by that class. A folder that
 * cannot be listed counts as empty, so one unreadable place does not end the search.
 */
#include "sentry/discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "sentry/watch_paths.h"

namespace tavik::sentry {
namespace {

constexpr size_t max_entries = 256;
constexpr size_t min_entries = 3;
constexpr std::chrono::seconds stale_after = std::chrono::days(90);
constexpr std::string_view payload_dir_names[] = {
    "projects", "workspaces",   "workspace",  "sessions", "history", "conversations", "snapshots",  "backups",
    "repos",    "repositories", "embeddings", "vectors",  "index",   "indexes",       "checkpoints"};

// A set, because two of the base folders may be the same place and would otherwise yield each path
// twice.
std::set<fs::path> candidate_paths(const UserFolders& folders) {
    std::set<fs::path> paths;
    const auto add_from = [&](const fs::path& parent, std::string_view prefix) {
        for (const auto& path : list_folder(parent).value_or(std::vector<fs::path>())) {
            std::error_code unreadable;
            // A path that is not text could not come back from a page.
            if (!path.filename().native().starts_with(prefix) || !is_utf8(path.native())) continue;
            // `symlink_status` looks at the link itself, so a link to a folder is left out. On an
            // error it yields a status that is no directory, and the path is passed over without a
            // throw.
            if (fs::is_directory(fs::symlink_status(path, unreadable))) paths.insert(path);
        }
    };
    add_from(folders.home, ".");
    for (const auto& base : {folders.data, folders.config, folders.state, folders.cache}) add_from(base, "");
    return paths;
}

// A time before 1970 is treated as unknown, like a failed `stat`.
std::optional<int64_t> modification_time(const fs::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || status.st_mtime < 0) return std::nullopt;
    return status.st_mtime;
}

// The order of the tests matters: a folder holding nothing but "sessions" is `Payload`, although
// one entry would make it `Sparse`. An unknown time cannot make a folder stale, and neither does
// an age of exactly 90 days, only a greater one.
CandidateReason classify(const std::vector<fs::path>& entries, std::optional<int64_t> modified_at, int64_t now) {
    const auto is_payload = [](const fs::path& entry) {
        return is_one_of(to_lower(entry.filename().native()), payload_dir_names);
    };
    if (std::ranges::any_of(entries, is_payload)) return CandidateReason::Payload;
    if (entries.size() < min_entries) return CandidateReason::Sparse;
    return modified_at && now - *modified_at > stale_after.count() ? CandidateReason::Stale : CandidateReason::Active;
}

DirCandidate examine(const fs::path& path, int64_t now) {
    const auto entries = list_folder(path, max_entries).value_or(std::vector<fs::path>());
    const auto modified_at = modification_time(path);
    const auto reason = classify(entries, modified_at, now);
    return {.path = path,
            .label = derive_dir_label(path.native()),
            .entry_count = static_cast<uint32_t>(entries.size()),
            .modified_at = modified_at,
            .recommended = reason == CandidateReason::Payload,
            .reason = reason};
}

}  // namespace

std::vector<DirCandidate> discover_candidate_dirs(const UserFolders& folders, int64_t now) {
    std::vector<DirCandidate> candidates;
    for (const auto& path : candidate_paths(folders)) candidates.push_back(examine(path, now));
    // The times are swapped: the newest comes first, and an unknown one last.
    std::ranges::sort(candidates, [](const DirCandidate& a, const DirCandidate& b) {
        // Reasons compare by their place in the enum, so reordering `CandidateReason` changes the
        // ranking. An empty optional is less than any time, which the swap turns into last place.
        // The path settles ties and keeps the order repeatable.
        return std::tie(a.reason, b.modified_at, a.path) < std::tie(b.reason, a.modified_at, b.path);
    });
    return candidates;
}

}  // namespace tavik::sentry
