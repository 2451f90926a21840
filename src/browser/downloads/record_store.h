#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

#include "base/clock.h"
#include "browser/downloads/records.h"
#include "browser/downloads/writer.h"
#include "commands/events.h"

namespace tavik::browser {

/// One record of the list and what the downloads keep beside it.
struct DownloadRecord {
    DownloadItem item;
    /// Whether the downloads table keeps it: not for a temporary environment or private mode.
    bool stored = false;
    /// While the engine transfers it.
    std::optional<uint64_t> engine_id;
    /// Where the speed was last measured from.
    Duration sampled_at{};
    uint64_t sampled_bytes = 0;
    Duration announced_at{};
    /// A later announcement is on its way.
    bool announce_pending = false;
    /// Our own request fetches it in the engine's place, once it has its file.
    bool take_over = false;
};

/// The download list in memory behind its own lock, mirrored to `browser_downloads` by its writer and announced on
/// `browser://downloads` as it changes. No database call or event is made under the lock.
class DownloadRecords {
public:
    DownloadRecords(store::Database& db, const Events& events);

    /// At start: the stored rows, pruned, with those that an earlier run left unfinished marked failed. `now` is in
    /// seconds since the epoch.
    void load(int64_t now);
    /// Never the id of a record that is or was stored.
    uint64_t next_id() { return next_id_++; }

    /// Every record, oldest first.
    std::vector<DownloadItem> list();
    Result<DownloadItem> find(uint64_t id);
    /// The record that the engine's transfer fills.
    std::optional<uint64_t> id_of_transfer(uint64_t engine_id);
    /// Runs `work` on the record under the lock: what it gave, or none when there is no such record.
    template <class Work>
    auto with_record(uint64_t id, Work work) -> std::optional<std::invoke_result_t<Work, DownloadRecord&>> {
        std::lock_guard lock(mutex_);
        auto* record = find_locked(id);
        if (!record) return std::nullopt;
        return work(*record);
    }
    /// The unfinished downloads that `of` picks.
    std::vector<uint64_t> unfinished(const std::function<bool(const DownloadItem&)>& of);

    /// A new record at the end of the list, stored when it is one the table keeps, and announced.
    void add(DownloadRecord record);
    /// Changes the record and announces it; the table gets it when `store` is set and the record is one it keeps.
    void change(uint64_t id, const std::function<void(DownloadItem&)>& change, bool store);
    /// Drops the records that are over: those listed, or every one.
    void remove_over(const std::optional<std::vector<uint64_t>>& ids);
    /// Records that are over, of the environment.
    uint64_t count_over(const std::string& env);
    /// Drops the environment's records that are over, and every stored row of it.
    void clear_env(const std::string& env);
    /// Waits until the table holds every change made so far.
    void flush() { writer_.flush(); }

    void announce(std::vector<DownloadItem> items, std::vector<uint64_t> removed);

private:
    DownloadRecord* find_locked(uint64_t id);

    store::Database& db_;
    const Events& events_;
    std::mutex mutex_;
    /// Oldest first.
    std::vector<DownloadRecord> records_;
    std::atomic<uint64_t> next_id_ = 1;
    DownloadsWriter writer_;
};

}  // namespace tavik::browser
