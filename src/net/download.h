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

inline constexpr uint64_t max_download_bytes = 2'147'483'648;

/// The downloader's own failures in a caller's words; each left empty keeps the downloader's.
struct DownloadWords {
    /// The server refused the range of the kept part (416), which is dropped and fetched again.
    std::string range_refused = {};
    /// The body ended before the whole size.
    std::function<std::string(uint64_t kept, uint64_t total)> short_body = {};
    /// Told the system's words: the part could not be opened, written, or given its name.
    std::function<std::string(std::string_view error)> cant_open = {};
    std::function<std::string(std::string_view error)> cant_write = {};
    std::function<std::string(std::string_view error)> cant_name = {};
};

/// How often a source is asked again after a setback, and after what wait.
struct Retries {
    /// The setbacks in a row that give a source up.
    int limit = 5;
    /// Whether an attempt that brings bytes beyond the furthest that the source had brought begins the count again:
    /// a source that keeps delivering is then asked for as long as it does. Otherwise every setback counts.
    bool forgive_progress = false;
    /// The wait before each further attempt. Without it the wait grows with each setback in a row: from a short one
    /// after a break and a longer one for a busy server, and there is none after the part was dropped.
    std::optional<Duration> wait = {};
    /// Whether a source that answers with this status is asked again; by default only a busy one (429, 5xx) is.
    std::function<bool(int status)> ask_again = {};
};

/// What a caller may change about how a file is fetched.
struct DownloadTuning {
    uint64_t max_bytes = max_download_bytes;
    Retries retries = {};
    Duration connect_timeout = 30s;
    Duration idle_timeout = 60s;
    /// What the idle time-out is measured on; the real time when none.
    const Clock* clock = nullptr;
    /// Told the bytes kept so far and the whole size (0 when unknown) whenever they change.
    std::function<void(uint64_t kept, uint64_t total)> progress = {};
    /// Called at least every half second while an attempt waits for bytes, and whenever some came.
    std::function<void()> waiting = {};
    /// Words a refusal; by default "<label> 返回 <status and quoted body>".
    std::function<std::string(const HttpResponse&)> describe_refusal = {};
    /// Words a request that broke off; by default "<label> 请求失败: <text>". Given one, a source that is given up
    /// is told by its last failure alone.
    std::function<std::string(const HttpError&)> describe_break = {};
    /// Words a file over the ceiling; by default the ceiling in bytes.
    std::string too_large_text = {};
    DownloadWords words = {};
    /// Whether the file is on the disk before it takes its name, replacing what had it. Otherwise writing it out is
    /// left to the system, as other programs that download leave it, and it never replaces a file: an empty one in
    /// its place (the caller's hold on the name) is removed, and anything else fails the download, keeping the part.
    bool durable = true;
};

struct Download {
    /// Opens the texts of failures, and tells sources apart in the part's side file.
    std::string label;
    /// Asked anew for each attempt, since a signature may expire. The time limits are the downloader's.
    std::function<Result<HttpRequest>()> request;
    fs::path dest;
    std::stop_token stop;
    /// Quotes a refusal with the secrets of the call.
    const Quoter& quoter;
    DownloadTuning tuning = {};
};

/// One of several places that offer the same file.
struct Mirror {
    std::string label;
    std::function<Result<HttpRequest>()> request;
    const Quoter& quoter;
};

struct MirroredDownload {
    std::vector<Mirror> mirrors;
    fs::path dest;
    std::stop_token stop;
    DownloadTuning tuning = {};
    /// Told before each mirror is asked, with its index and the bytes that are kept from earlier ones.
    std::function<void(size_t index, uint64_t kept)> on_mirror = {};
    /// Told why an attempt at a mirror broke off, before it is tried again or given up.
    std::function<void(size_t index, const std::string& setback)> on_setback = {};
    /// Told why a mirror was given up.
    std::function<void(size_t index, const std::string& failure)> on_give_up = {};
};

/// Leaves the bytes at "<dest>.part", which another transfer fetched, as a part that `download_resumable` continues
/// from a source labelled `source`. Without a tag or a whole size nothing shows that a later answer continues them,
/// and the part is begun again. The side file is made new: one that is there already is never replaced.
Status adopt_part(const fs::path& dest, std::optional<std::string> etag, std::optional<uint64_t> total,
                  std::string source);

/// Streams to "<dest>.part" and renames that when it is whole. What breaks off is continued, in the same call or a
/// later one, if the entity tag kept in "<dest>.part.meta" shows that the object is still the same (it goes out as
/// If-Range, so a server whose file changed sends the whole new one). Another mirror has its own tags: its range is
/// taken when it starts where the part ends and names the same whole size.
class Downloader {
public:
    explicit Downloader(const HttpClient& http, Pause pause = sleep_for) : http_(http), pause_(std::move(pause)) {}

    /// The size of the finished file. A second download to the same place at the same time is refused.
    Result<uint64_t> download_resumable(const Download& download);
    /// Tries the mirrors in turn, each until it delivers or is given up; the part carries over from one to the next.
    /// The error is the last mirror's, or the first that the part's own file met, which no other mirror would mend.
    Result<uint64_t> download_mirrored(const MirroredDownload& download);

private:
    Result<uint64_t> exclusively(const fs::path& dest, const std::function<Result<uint64_t>()>& run);

    const HttpClient& http_;
    const Pause pause_;
    std::mutex mutex_;
    std::set<fs::path> in_progress_;
};

}  // namespace tavik::net
