#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/signals.h"
#include "commands/events.h"
#include "desktop/notice_list.h"
#include "folder_lock/policy/audit_channel.h"
#include "folder_lock/policy/bait_files.h"
#include "store/database.h"

// The access audit of mounted folders: which programs opened which files, which were refused, and the warnings
// about programs that read in bulk. The file systems send their reports through a channel to one thread, which
// folds opens into counted rows and writes them in batches.
namespace tavik::folder_lock {

inline constexpr std::string_view access_burst_event = "folder-lock://access-burst";
inline constexpr std::string_view denied_event = "folder-lock://denied";

/// Opens of one file by one program, folded since the last batch.
struct AccessRow {
    std::string folder_id;
    std::string exe;
    std::string path;
    AccessKind kind = AccessKind::Read;
    int64_t pid = 0;
    uint64_t count = 0;
};

enum class BurstKind { Bulk, GitObjects, Canary };
TAVIK_ENUM(BurstKind, "bulk", "git_objects", "canary")

struct AccessBurst {
    std::string exe;
    uint64_t count = 0;
    std::vector<std::string> samples;
    BurstKind kind = BurstKind::Bulk;
};
TAVIK_RECORD(AccessBurst, exe, count, samples, kind)

struct AccessRecord {
    int64_t id = 0;
    std::string folder_id;
    std::string exe;
    std::string path;
    int64_t pid = 0;
    int64_t open_count = 0;
    AccessKind source = AccessKind::Open;
    std::string first_at;
    std::string last_at;
};
TAVIK_CAMEL_RECORD(AccessRecord, id, folder_id, exe, path, pid, open_count, source, first_at, last_at)

struct DenialRecord {
    int64_t id = 0;
    std::string folder_id;
    std::string exe;
    int64_t pid = 0;
    std::string path;
    std::string reason;
    int64_t hit_count = 0;
    std::string first_at;
    std::string last_at;
};
TAVIK_CAMEL_RECORD(DenialRecord, id, folder_id, exe, pid, path, reason, hit_count, first_at, last_at)

struct DeniedPayload {
    std::string folder_id;
    std::string exe;
    std::string path;
    std::string reason;
    int64_t hit_count = 0;
};
TAVIK_CAMEL_RECORD(DeniedPayload, folder_id, exe, path, reason, hit_count)

/// The rows of the audit, and what the page and the notices are told.
class AccessAuditLog {
public:
    AccessAuditLog(store::Database& db, const Events& events) : db_(db), events_(events) {}

    /// One transaction: a failure loses the whole batch, and says so in the log.
    void record_access_rows(const std::vector<AccessRow>& rows);
    /// The page hears of the 1st, 10th and every 100th refusal of a program, so that one that keeps trying does not
    /// flood it.
    void record_denial(const DenialEvent& denial);
    void record_burst(const AccessBurst& burst);

    /// Newest first; all folders' without an id; 200 without a limit.
    Result<std::vector<AccessRecord>> accesses(const std::optional<std::string>& folder_id,
                                               std::optional<int64_t> limit) const;
    Result<std::vector<DenialRecord>> denials(const std::optional<std::string>& folder_id,
                                              std::optional<int64_t> limit) const;
    /// The number of rows deleted.
    Result<int64_t> clear_accesses(const std::optional<std::string>& folder_id);
    Result<int64_t> clear_denials(const std::optional<std::string>& folder_id);

    Signal<desktop::NoticeInput> noticed;

private:
    store::Database& db_;
    const Events& events_;
};

/// Folds opens into rows and watches each program's reads in each folder for a minute at a time. Time is handed
/// in, so that a window can be tested without waiting for it.
class AccessAggregator {
public:
    using Instant = std::chrono::steady_clock::time_point;

    explicit AccessAggregator(const BaitFiles& bait) : bait_(bait) {}

    /// At most one warning for one open.
    std::optional<AccessBurst> observe(const AccessEvent& event, Instant now);
    std::vector<AccessRow> take_rows();
    size_t pending() const { return rows_.size(); }

private:
    struct Window {
        Instant start;
        std::vector<std::string> paths;
        std::vector<std::string> git_paths;
        bool bulk_reported = false;
        bool git_reported = false;
        bool canary_reported = false;
    };
    using RowKey = std::tuple<std::string, std::string, std::string, AccessKind>;

    std::optional<AccessBurst> detect(const AccessEvent& event, Instant now);

    const BaitFiles& bait_;
    std::map<RowKey, std::pair<int64_t, uint64_t>> rows_;
    std::map<std::pair<std::string, std::string>, Window> windows_;
};

/// The thread that takes the channel's messages and records them.
class AccessAuditConsumer {
public:
    AccessAuditConsumer(AuditChannel& channel, AccessAuditLog& log, const BaitFiles& bait)
        : channel_(channel), log_(log), aggregator_(bait) {}
    ~AccessAuditConsumer() { stop(); }

    void start();
    /// Closes the channel and returns once everything sent before is recorded.
    void stop();
    bool running() const { return started_.load(); }

private:
    void run();
    void flush();

    AuditChannel& channel_;
    AccessAuditLog& log_;
    AccessAggregator aggregator_;
    std::atomic<bool> started_ = false;
    std::chrono::steady_clock::time_point last_flush_;
    std::thread thread_;
};

}  // namespace tavik::folder_lock
