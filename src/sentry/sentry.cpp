/*
 * Binds the commands of the pages to the watch list, the scanner, the network summary and the
 * evidence report. Most handlers pass their arguments straight on, and the work of searching
 * folders, scanning, reading connections and writing a file is registered as async. The handlers
 * that use members hold `this`, so the object must outlive the command table's use of them.
 */
#include "sentry/sentry.h"

#include "sentry/evidence.h"
#include "sentry/growth.h"
#include "sentry/watch_paths.h"

namespace tavik::sentry {

void Sentry::register_commands(CommandTable& table) {
    table.sync("sentry_list_dirs", {}, [this] { return watched_.list_with_stats(); });
    table.sync("sentry_add_dir", {"path"}, [this](std::string path) { return watched_.add(path); });
    table.sync("sentry_remove_dir", {"id"}, [this](std::string id) { return watched_.remove(id); });
    table.sync("sentry_set_dir_enabled", {"id", "enabled"},
               [this](std::string id, bool enabled) { return watched_.set_enabled(id, enabled); });
    table.sync("sentry_dir_history", {"dirId", "limit"},
               [this](std::string id, std::optional<usize> limit) { return watched_.history(id, limit); });
    table.async("sentry_discover", {}, [this] { return unwatched_candidates(); });

    table.async("sentry_scan_now", {}, [this](std::stop_token stop) { return scanner_.scan_now(stop); });
    table.sync("sentry_is_scanning", {}, [this] { return scanner_.is_scanning(); });
    table.async("sentry_net_summary", {}, [this] { return network_.take(); });

    // `map` runs only on success, so an error in reading the list reaches the caller unchanged.
    table.sync("sentry_findings", {}, [this] { return watched_.list_with_stats().map(list_growth_findings); });
    table.sync(
        "sentry_evidence", {"redaction"}, [this](std::optional<RedactionLevel> level) -> Result<EvidenceSnapshot> {
            const auto dirs = TRY(watched_.list_with_stats());
            return collect_evidence(dirs, level.value_or(RedactionLevel::User), folders_.home, clock_.unix_seconds());
        });
    // Writes the snapshot passed in and collects nothing anew, so the figures and the time stay
    // those of the earlier "sentry_evidence" call that made it.
    table.async("sentry_save_evidence", {"path", "snapshot"},
                [](std::string path, EvidenceSnapshot snapshot) { return save_evidence(path, snapshot); });
}

Result<std::vector<DirCandidate>> Sentry::unwatched_candidates() const {
    // Read first, so that a failure here returns before the disk is searched.
    const auto watched = TRY(watched_.list());
    auto candidates = discover_candidate_dirs(folders_, clock_.unix_seconds());
    std::erase_if(candidates, [&](const DirCandidate& candidate) {
        // Stored watch paths are normalised, so the candidate has to be as well before the two are
        // compared. Candidates that fail the overlap check are dropped, and the rest keep their
        // ranking.
        return !check_watch_overlap(watched, normalize_watch_path(candidate.path));
    });
    return candidates;
}

}  // namespace tavik::sentry
