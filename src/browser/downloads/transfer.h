#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "browser/downloads/progress.h"
#include "browser/downloads/record_store.h"
#include "net/http_client.h"
#include "platform/page_downloads.h"

namespace tavik::browser {

/// Pausing, resuming, taking over, cancelling and interrupting a download. The engine can't pause: a pause keeps
/// the engine's bytes as a part beside the file, and a resume is our own ranged request, through the environment's
/// listener and with its pages' cookies, which carries it to the end on a thread of its own.
class DownloadTransfers {
public:
    /// The environment's listener, for a request that must leave as its pages do; none: the system's proxy.
    using ListenerOf = std::function<Result<std::optional<uint16_t>>(const std::string& env)>;

    /// Without a client nothing resumes.
    DownloadTransfers(DownloadRecords& records, ThrottledProgress& progress, platform::PageDownloads& engine,
                      const net::HttpClient* http, ListenerOf listener_of);

    /// Whether our own request can carry a download.
    bool can_fetch() const { return http_ != nullptr; }
    Status pause(uint64_t id);
    Status resume(uint64_t id);
    /// Our own request fetches the download whole; the engine's transfer, cancelled before its first byte, is not
    /// reported.
    void take_over(uint64_t id);
    void cancel(uint64_t id);
    /// Ends an unfinished download as failed, with that reason, and nothing left to resume.
    void interrupt(uint64_t id, const std::string& reason);

private:
    /// Ends the engine's transfer, keeping its bytes as the part that a resume continues: how many it kept.
    Result<uint64_t> stop_engine_keeping_part(uint64_t id);
    void start_resume(uint64_t id);
    /// Ends our own request for the download, if one runs, and waits until it has.
    void stop_resume(uint64_t id);
    void run_resume(uint64_t id, std::stop_token stop);
    /// The engine's transfer of the record, while it has one.
    std::optional<uint64_t> engine_transfer(uint64_t id);
    void forget_engine_transfer(uint64_t id);

    DownloadRecords& records_;
    ThrottledProgress& progress_;
    platform::PageDownloads& engine_;
    const net::HttpClient* http_;
    ListenerOf listener_of_;
    /// The threads of resumed transfers, declared last so that they end first: they change the records.
    std::mutex resumes_mutex_;
    std::map<uint64_t, std::jthread> resumes_;
};

}  // namespace tavik::browser
