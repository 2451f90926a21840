#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "base/clock.h"
#include "base/files.h"
#include "base/record.h"
#include "store/database.h"

namespace tavik::browser {

enum class DownloadState { Downloading, Paused, Completed, Failed, Cancelled };
TAVIK_ENUM(DownloadState, "downloading", "paused", "completed", "failed", "cancelled")

/// One download of a tab's page, as the pages see it.
struct DownloadItem {
    uint64_t id = 0;
    uint64_t tab_id = 0;
    std::string env;
    std::string url;
    /// The registrable site of the address, else its host.
    std::string site;
    std::string name;
    std::string path;
    std::optional<uint64_t> total;
    uint64_t received = 0;
    DownloadState state = DownloadState::Downloading;
    /// Bytes a second, over the last stretch; 0 unless downloading.
    uint64_t speed = 0;
    int64_t started_at = 0;
    std::optional<std::string> error;
    bool can_resume = false;
};
TAVIK_RECORD(DownloadItem, id, tab_id, env, url, site, name, path, total, received, state, speed, started_at, error,
             can_resume)

/// What `browser://downloads` carries: the records that changed, and the ids that went.
struct DownloadsChanged {
    std::vector<DownloadItem> items;
    std::vector<uint64_t> removed;
};
TAVIK_RECORD(DownloadsChanged, items, removed)

/// Running, paused, or failed with its bytes kept for a resume: such a download is not over.
bool is_unfinished(const DownloadItem& item);

/// The folder that downloads go to: the setting when it names a folder we can write, else the desktop's.
fs::path download_dir(std::string_view setting, const fs::path& system_folder);

/// Makes a new empty file for a download at `path`, or at the first of "<stem> (1)<ext>" … "<stem> (999)<ext>" that
/// is free; never opens a file that was there. Fails when all are taken.
Result<fs::path> download_target_path(const fs::path& path);

/// The name a download is saved under: the last part of what the server or page proposed, without anything that
/// would lead elsewhere or hide the file; "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

/// Whether opening the file would run it rather than show it: an execute bit, a name that runs, or the desktop's word.
bool runs_when_opened(const fs::path& path, bool desktop_would_run);

/// Writes the downloads table in the order of the requests, on a thread of its own, so that no page event waits for
/// the database.
class DownloadsWriter {
public:
    struct Insert {
        DownloadItem item;
    };
    /// Of a row that is there; a row that went stays gone.
    struct Update {
        DownloadItem item;
    };
    struct Delete {
        std::vector<uint64_t> ids;
    };
    struct DeleteEnv {
        std::string env;
    };
    using Request = std::variant<Insert, Update, Delete, DeleteEnv>;

    explicit DownloadsWriter(store::Database& db);
    ~DownloadsWriter();

    void send(Request request);
    /// Waits until every request sent so far is written.
    void flush();

private:
    void run();
    void write(const Request& request);

    store::Database& db_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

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
