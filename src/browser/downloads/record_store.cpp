/*
 * Keeps the list of downloads in memory as what callers read, and passes changes on to the table
 * and the pages. Loading runs its SQL directly on the database, while later changes go through the
 * writer. Changes follow one pattern: alter the record under the mutex, copy out what changed,
 * release the mutex, then announce the copy. Records marked as not stored take the same path but
 * send the writer no insert or update.
 */
#include "browser/downloads/record_store.h"

#include "browser/downloads/logger.h"

namespace tavik::browser {
namespace {

const auto& logger = downloads_logger;

constexpr int64_t kept_days = 90;
constexpr int64_t seconds_per_day = 86'400;
constexpr int64_t kept_rows = 500;
constexpr std::string_view not_found_text = "下载记录不存在";

/// How the record is read back from the table.
struct StoredDownload {
    int64_t id = 0;
    std::string env;
    std::string url;
    std::string site;
    std::string name;
    std::string path;
    std::optional<int64_t> total;
    int64_t received = 0;
    std::string state;
    std::optional<std::string> error;
    int64_t started_at = 0;
};
// The fields stand in the same order as the columns that load selects, with env in the place of
// env_id.
TAVIK_RECORD(StoredDownload, id, env, url, site, name, path, total, received, state, error, started_at)

DownloadState stored_state(std::string_view text) {
    if (text == "downloading") return DownloadState::Downloading;
    if (text == "paused") return DownloadState::Paused;
    if (text == "completed") return DownloadState::Completed;
    if (text == "cancelled") return DownloadState::Cancelled;
    // Takes "failed" itself and any text not known above, so an odd row loads as a download that
    // has ended.
    return DownloadState::Failed;
}

// A plain cast would turn -1 into 18446744073709551615; here it becomes 0.
uint64_t not_below_zero(int64_t value) {
    return static_cast<uint64_t>(std::max<int64_t>(value, 0));
}

// The record comes from the table, so it is marked stored and later changes can reach its row. It
// has no engine id, so no transfer of the engine is matched to it.
DownloadRecord record_of(const StoredDownload& row) {
    return {.item = {.id = not_below_zero(row.id),
                     .env = row.env,
                     .url = row.url,
                     .site = row.site,
                     .name = row.name,
                     .path = row.path,
                     .total = row.total ? std::optional<uint64_t>(not_below_zero(*row.total)) : std::nullopt,
                     .received = not_below_zero(row.received),
                     .state = stored_state(row.state),
                     .started_at = row.started_at,
                     .error = row.error},
            .stored = true};
}

}  // namespace

DownloadRecords::DownloadRecords(store::Database& db, const Events& events) : db_(db), events_(events), writer_(db) {}

// The order matters: pruning and marking come before the read, so that the list is built from the
// rows as they then stand. A failed prune or mark is logged and loading goes on; a failed read
// leaves the list as it was.
void DownloadRecords::load(int64_t now) {
    const auto cut_off = now - kept_days * seconds_per_day;
    // The cut-off lies 90 * 86,400 = 7,776,000 seconds before now; a row started exactly then is
    // kept.
    auto pruned = db_.execute("DELETE FROM browser_downloads WHERE started_at < ?1", {cut_off});
    if (pruned) {
        pruned = db_.execute(
            "DELETE FROM browser_downloads WHERE id NOT IN (SELECT id FROM browser_downloads ORDER BY id DESC LIMIT ?1)",
            {kept_rows});
    }
    if (!pruned) logger.warn("[browser] 清理过期下载记录失败: {}", pruned.error().message());
    if (auto marked = db_.execute(
            "UPDATE browser_downloads SET state = 'failed', error = ?1 WHERE state IN ('downloading', 'paused')",
            {std::string(program_closed_text)});
        !marked)
        logger.warn("[browser] 标记中断的下载失败: {}", marked.error().message());
    auto rows = db_.query<StoredDownload>(
        "SELECT id, env_id, url, site, name, path, total, received, state, error, started_at FROM browser_downloads "
        "ORDER BY id DESC");
    if (!rows) {
        logger.warn("[browser] 读取下载记录失败: {}", rows.error().message());
        return;
    }
    std::vector<DownloadRecord> records;
    uint64_t highest = 0;
    // The rows came newest first, so walking them backwards puts the oldest at the front, where
    // the list wants it.
    for (auto row = rows->rbegin(); row != rows->rend(); ++row) {
        records.push_back(record_of(*row));
        highest = std::max(highest, records.back().item.id);
    }
    std::lock_guard lock(mutex_);
    // Never lowered: a download of this run keeps its id.
    auto current = next_id_.load();
    // With a highest stored id of 41 the next id becomes 42; if it is already 50, the loop ends at
    // once. A failed exchange reloads `current`, so an id taken meanwhile is seen before the next
    // try.
    while (current < highest + 1 && !next_id_.compare_exchange_weak(current, highest + 1)) {
    }
    records_ = std::move(records);
}

std::vector<DownloadItem> DownloadRecords::list() {
    std::lock_guard lock(mutex_);
    std::vector<DownloadItem> items;
    items.reserve(records_.size());
    for (const auto& record : records_) items.push_back(record.item);
    return items;
}

Result<DownloadItem> DownloadRecords::find(uint64_t id) {
    std::lock_guard lock(mutex_);
    if (const auto* record = find_locked(id)) return record->item;
    return not_found("{}", not_found_text);
}

// A record without an engine id equals no number, so it is never found here.
std::optional<uint64_t> DownloadRecords::id_of_transfer(uint64_t engine_id) {
    std::lock_guard lock(mutex_);
    const auto found =
        std::ranges::find_if(records_, [&](const auto& record) { return record.engine_id == engine_id; });
    return found == records_.end() ? std::nullopt : std::optional(found->item.id);
}

// `of` runs under the lock and must not call back into this list, since the mutex is not
// recursive. The ids are a snapshot: a download may end before the caller acts on its id.
std::vector<uint64_t> DownloadRecords::unfinished(const std::function<bool(const DownloadItem&)>& of) {
    std::vector<uint64_t> ids;
    std::lock_guard lock(mutex_);
    for (const auto& record : records_) {
        if (is_unfinished(record.item) && of(record.item)) ids.push_back(record.item.id);
    }
    return ids;
}

void DownloadRecords::add(DownloadRecord record) {
    // Copied first, because the record is moved into the list and the writer and the pages still
    // need its item.
    const auto item = record.item;
    const bool stored = record.stored;
    {
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }
    if (stored) writer_.send(DownloadsWriter::Insert{item});
    announce({item}, {});
}

// `change` runs under the lock, so it must not call this list again. With no such record nothing
// is written or announced; with `store` unset the pages see the change but the table is not sent
// it.
void DownloadRecords::change(uint64_t id, const std::function<void(DownloadItem&)>& change, bool store) {
    std::optional<DownloadItem> changed;
    bool stored = false;
    {
        std::lock_guard lock(mutex_);
        if (auto* record = find_locked(id)) {
            change(record->item);
            changed = record->item;
            stored = record->stored;
        }
    }
    if (!changed) return;
    if (store && stored) writer_.send(DownloadsWriter::Update{*changed});
    announce({*changed}, {});
}

void DownloadRecords::remove_over(const std::optional<std::vector<uint64_t>>& ids) {
    std::vector<uint64_t> removed;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(records_, [&](const DownloadRecord& record) {
            const bool listed = !ids || std::ranges::find(*ids, record.item.id) != ids->end();
            // A listed download that is not over stays: given ids 3, 4 and 5 with 4 still running,
            // only 3 and 5 can go.
            if (!listed || !is_over(record.item)) return false;
            removed.push_back(record.item.id);
            return true;
        });
        if (!removed.empty()) writer_.send(DownloadsWriter::Delete{removed});
    }
    announce({}, std::move(removed));
}

uint64_t DownloadRecords::count_over(const std::string& env) {
    std::lock_guard lock(mutex_);
    return std::ranges::count_if(records_,
                                 [&](const auto& record) { return record.item.env == env && is_over(record.item); });
}

void DownloadRecords::clear_env(const std::string& env) {
    std::vector<uint64_t> removed;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(records_, [&](const DownloadRecord& record) {
            if (record.item.env != env || !is_over(record.item)) return false;
            removed.push_back(record.item.id);
            return true;
        });
    }
    // Sent even when the list lost nothing, because the table is cleared by environment and not by
    // the ids gathered above.
    writer_.send(DownloadsWriter::DeleteEnv{env});
    if (!removed.empty()) announce({}, std::move(removed));
}

// One event carries both halves: the items that are new or changed, in full, and the ids of those
// that are gone. Call it without the lock.
void DownloadRecords::announce(std::vector<DownloadItem> items, std::vector<uint64_t> removed) {
    events_.emit("browser://downloads", DownloadsChanged{std::move(items), std::move(removed)});
}

// The caller must hold the mutex for as long as it uses the pointer: adding or erasing a record
// can move the others in the vector.
DownloadRecord* DownloadRecords::find_locked(uint64_t id) {
    const auto found = std::ranges::find_if(records_, [&](const auto& record) { return record.item.id == id; });
    return found == records_.end() ? nullptr : &*found;
}

}  // namespace tavik::browser
