#pragma once

#include <mutex>
#include <set>

#include "base/tasks.h"
#include "net/http_client.h"

namespace tavik::net {

/// Has the last word on where a file may go, before anything is created.
using PathCheck = std::function<Result<fs::path>(std::string_view given)>;

/// Requires an absolute path that names a file, and creates its folders.
Result<fs::path> check_dest_file_path(std::string_view given, const PathCheck& check = {});

struct Download {
    /// Opens the texts of failures.
    std::string label;
    /// Asked anew for each attempt, since a signature may expire. The time limits are the downloader's.
    std::function<Result<HttpRequest>()> request;
    fs::path dest;
    std::stop_token stop;
    /// Quotes a refusal with the secrets of the call.
    const Quoter& quoter;
};

/// Streams to "<dest>.part" and renames that when it is whole. What breaks off is continued, in the same call or a
/// later one, if the entity tag kept in "<dest>.part.meta" shows that the object is still the same.
class Downloader {
public:
    explicit Downloader(const HttpClient& http, Pause pause = sleep_for) : http_(http), pause_(std::move(pause)) {}

    /// The size of the finished file. A second download to the same place at the same time is refused.
    Result<uint64_t> download_resumable(const Download& download);

private:
    const HttpClient& http_;
    const Pause pause_;
    std::mutex mutex_;
    std::set<fs::path> in_progress_;
};

}  // namespace tavik::net
