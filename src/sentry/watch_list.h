#pragma once

#include "base/clock.h"
#include "sentry/records.h"
#include "store/database.h"

namespace tavik::sentry {

/// The watched directories and their samples.
class WatchList {
public:
    WatchList(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

    /// Newest first, without their samples.
    Result<std::vector<WatchedDir>> list() const;
    Result<std::vector<WatchedDir>> list_with_stats() const;

    Result<WatchedDir> add(const std::string& path);
    /// These say whether there was such a directory.
    Result<bool> remove(std::string_view id);
    Result<bool> set_enabled(std::string_view id, bool enabled);

    /// Newest first.
    Result<std::vector<DirSizeSample>> history(std::string_view dir_id, std::optional<usize> limit) const;
    Status add_sample(std::string_view dir_id, const DirSizeSample& sample);
    Result<int64_t> prune_old_samples(int64_t finished_before);

private:
    Status fill_stats(WatchedDir& dir) const;

    store::Database& db_;
    const Clock& clock_;
};

}  // namespace tavik::sentry
