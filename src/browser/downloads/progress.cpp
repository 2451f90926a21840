/*
 * Turns byte counts into speeds and paced announcements. A note updates the record under the
 * list's lock, then either copies it to announce at once or leaves that to one delayed task; the
 * pending flag in the record keeps a second task from starting. Both paths announce only after
 * with_record has returned, so no event goes out under the lock.
 */
#include "browser/downloads/progress.h"

namespace tavik::browser {
namespace {

/// Progress reaches the pages at most this often for each download.
constexpr Duration announce_every = 250ms;
/// The stretch that the speed is measured over.
constexpr Duration speed_window = 1s;

}  // namespace

ThrottledProgress::ThrottledProgress(DownloadRecords& records, const Clock& clock, TaskPool& pool)
    : records_(records), clock_(clock), pool_(pool) {}

// Takes the record rather than its id and does no locking, so it can run inside with_record, where
// locking again would deadlock.
void ThrottledProgress::restart(DownloadRecord& record) const {
    record.sampled_at = clock_.uptime();
    record.sampled_bytes = record.item.received;
}

void ThrottledProgress::note(uint64_t id, uint64_t received, std::optional<uint64_t> total) {
    std::optional<DownloadItem> announced;
    std::optional<Duration> later;
    records_.with_record(id, [&](DownloadRecord& record) {
        const auto now = clock_.uptime();
        record.item.received = received;
        if (total) record.item.total = total;
        if (const auto elapsed = now - record.sampled_at; elapsed >= speed_window) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
            // 3,000,000 new bytes in 1,500 ms give 2,000,000 bytes a second. A count below the
            // last sample gives 0 instead of wrapping round.
            record.item.speed = (received - std::min(received, record.sampled_bytes)) * 1000 /
                                static_cast<uint64_t>(std::max<int64_t>(ms, 1));
            record.sampled_at = now;
            record.sampled_bytes = received;
        }
        // Announced at 0 ms: bytes noted at 100 ms start a task that waits 150 ms, and bytes noted
        // at 180 ms find the flag set and start none.
        if (now - record.announced_at >= announce_every) {
            record.announced_at = now;
            announced = record.item;
        } else if (!std::exchange(record.announce_pending, true)) {
            // The last bytes before a stall are shown too, a moment later.
            later = announce_every - (now - record.announced_at);
        }
        return true;
    });
    if (announced) records_.announce({*announced}, {});
    if (later) announce_later(id, *later);
}

void ThrottledProgress::announce_later(uint64_t id, Duration wait) {
    pool_.spawn([this, id, wait](std::stop_token stop) {
        if (!sleep_for(wait, stop)) return;
        // The outer optional is empty when the record went during the wait, the inner one when
        // there is nothing to announce.
        const auto pending = records_.with_record(id, [&](DownloadRecord& record) -> std::optional<DownloadItem> {
            // A download that ended meanwhile has been announced as it ended.
            if (!std::exchange(record.announce_pending, false) || record.item.state != DownloadState::Downloading)
                return std::nullopt;
            record.announced_at = clock_.uptime();
            return record.item;
        });
        if (pending && *pending) records_.announce({**pending}, {});
    });
}

}  // namespace tavik::browser
