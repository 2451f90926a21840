#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "browser/downloads/records.h"
#include "store/database.h"

namespace tavik::browser {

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

}  // namespace tavik::browser
