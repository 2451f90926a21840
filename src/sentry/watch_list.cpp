/*
 * Keeps the watched directories and their size samples in two SQLite tables, with dir_id tying
 * each sample to its directory. Nothing is cached here: each call runs its SQL against the shared
 * database. A new directory is checked for overlap with the stored ones before it is inserted, and
 * the statistics of a directory are worked out from its samples each time they are asked for.
 */
#include "sentry/watch_list.h"

#include <algorithm>

#include "base/random.h"
#include "sentry/watch_paths.h"

namespace tavik::sentry {
namespace {

constexpr usize default_history = 30;
constexpr usize max_history = 200;
constexpr int trend_length = 7;
constexpr std::chrono::seconds baseline_age = std::chrono::days(baseline_age_days);

// Braced initialisers run left to right, so the fields must stay in the column order of the SELECT
// in `list`. An unknown source name reads as Manual instead of failing the whole list.
WatchedDir read_dir(store::Row& row) {
    return {.id = row.next<std::string>(),
            .path = row.next<std::string>(),
            .display_path = row.next<std::string>(),
            .label = row.next<std::string>(),
            .enabled = row.next<bool>(),
            .source = enum_from_name<WatchSource>(row.next<std::string>()).value_or(WatchSource::Manual),
            .created_at = row.next<int64_t>()};
}

// The order here must match the columns in `select_samples`. An unknown status reads as Partial,
// so it never passes for a complete sample.
DirSizeSample read_sample(store::Row& row) {
    return {.id = row.next<int64_t>(),
            .dir_id = row.next<std::string>(),
            .size_bytes = row.next<int64_t>(),
            .file_count = row.next<int64_t>(),
            .skipped_count = row.next<int64_t>(),
            .status = enum_from_name<SampleStatus>(row.next<std::string>()).value_or(SampleStatus::Partial),
            .started_at = row.next<int64_t>(),
            .finished_at = row.next<int64_t>()};
}

/// The newest ?2 samples of directory ?1 that also meet the condition.
std::string select_samples(std::string_view condition = "TRUE") {
    // The condition goes into the SQL as text, so pass only literals and bind further values from
    // ?3 on. Of two samples finished in the same second, the higher id counts as newer.
    return fmt::format(R"sql(
        SELECT id, dir_id, size_bytes, file_count, skipped_count, status, started_at, finished_at
        FROM sentry_dir_samples WHERE dir_id = ?1 AND {} ORDER BY finished_at DESC, id DESC LIMIT ?2)sql",
                       condition);
}

}  // namespace

Result<std::vector<WatchedDir>> WatchList::list() const {
    return db_.query(R"sql(
        SELECT id, path, display_path, label, enabled, source, created_at FROM sentry_watched_dirs
        ORDER BY created_at DESC, rowid DESC)sql",
                     {}, read_dir);
}

Result<std::vector<WatchedDir>> WatchList::list_with_stats() const {
    auto dirs = TRY(list());
    for (auto& dir : dirs) TRY(fill_stats(dir));
    return dirs;
}

// `latest` may have any status, while `baseline` and `trend` use complete samples only. The
// baseline is the newest complete sample that is at least `baseline_age` old.
Status WatchList::fill_stats(WatchedDir& dir) const {
    dir.latest = TRY(db_.query_one(select_samples(), {dir.id, 1}, read_sample));
    dir.baseline = TRY(db_.query_one(select_samples("status = 'complete' AND finished_at <= ?3"),
                                     {dir.id, 1, clock_.unix_seconds() - baseline_age.count()}, read_sample));
    dir.trend = TRY(db_.query(select_samples("status = 'complete'"), {dir.id, trend_length},
                              [](store::Row& row) { return read_sample(row).size_bytes; }));
    // The LIMIT has to pick the newest seven, so they arrive newest first; sizes 9, 8, 5 become 5,
    // 8, 9, oldest first.
    std::ranges::reverse(dir.trend);
    return {};
}

Result<WatchedDir> WatchList::add(const std::string& path) {
    const WatchedDir dir{.id = new_uuid(),
                         .path = normalize_watch_path(path),
                         .display_path = path,
                         .label = derive_dir_label(path),
                         .created_at = clock_.unix_seconds()};
    if (dir.path.empty()) return invalid_input("路径为空");
    if (!is_folder(path)) return invalid_input("不是一个目录：{}", path);
    // `list` also returns disabled directories, so a disabled one still blocks a path that
    // overlaps it.
    TRY(check_watch_overlap(TRY(list()), dir.path));
    TRY(db_.execute(R"sql(
        INSERT INTO sentry_watched_dirs (id, path, display_path, label, enabled, source, created_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))sql",
                    {dir.id, dir.path, dir.display_path, dir.label, dir.enabled, dir.source, dir.created_at}));
    return dir;
}

Result<bool> WatchList::remove(std::string_view id) {
    return TRY(db_.execute("DELETE FROM sentry_watched_dirs WHERE id = ?1", {id})) > 0;
}

Result<bool> WatchList::set_enabled(std::string_view id, bool enabled) {
    // SQLite counts a matched row even when its value stays the same, so setting the present state
    // again still gives true.
    return TRY(db_.execute("UPDATE sentry_watched_dirs SET enabled = ?2 WHERE id = ?1", {id, enabled})) > 0;
}

Result<std::vector<DirSizeSample>> WatchList::history(std::string_view dir_id, std::optional<usize> limit) const {
    // No limit gives 30 samples, 0 gives 1 and 500 gives 200.
    const usize count = std::clamp<usize>(limit.value_or(default_history), 1, max_history);
    return db_.query(select_samples(), {dir_id, count}, read_sample);
}

Status WatchList::add_sample(std::string_view dir_id, const DirSizeSample& sample) {
    TRY(db_.execute(R"sql(
        INSERT INTO sentry_dir_samples (dir_id, size_bytes, file_count, skipped_count, status, started_at, finished_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))sql",
                    {dir_id, sample.size_bytes, sample.file_count, sample.skipped_count, sample.status,
                     sample.started_at, sample.finished_at}));
    return {};
}

Result<int64_t> WatchList::prune_old_samples(int64_t finished_before) {
    return db_.execute("DELETE FROM sentry_dir_samples WHERE finished_at < ?1", {finished_before});
}

}  // namespace tavik::sentry
