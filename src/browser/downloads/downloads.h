#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "browser/downloads/naming.h"
#include "browser/downloads/opening.h"
#include "browser/downloads/records.h"
#include "browser/downloads/writer.h"

namespace tavik::browser {

/// One record of the list and what the browser keeps beside it.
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

/// The download list behind its lock, its writer, and the threads of resumed transfers, which are declared last so
/// that they end first.
struct DownloadStore {
    explicit DownloadStore(store::Database& db) : writer(db) {}

    std::mutex mutex;
    /// Oldest first.
    std::vector<DownloadRecord> records;
    std::atomic<uint64_t> next_id = 1;
    DownloadsWriter writer;
    std::mutex resumes_mutex;
    std::map<uint64_t, std::jthread> resumes;
};

}  // namespace tavik::browser
