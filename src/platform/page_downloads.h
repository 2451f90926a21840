#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/hook.h"
#include "base/result.h"

namespace tavik::platform {

/// A download that a page began, as the engine tells it.
struct DownloadStart {
    /// The engine's, never given twice in a run.
    uint64_t id = 0;
    std::string env;
    /// The page that began it; empty when the engine names none.
    std::string label;
    std::string url;
    /// The file name that the server or the page proposed; may be empty.
    std::string suggested_name;
    /// None while the server has not said.
    std::optional<uint64_t> total;
    /// A plain GET whose server sends ranges of the file as it is, and tells when the file changed: a ranged request
    /// of ours can take over from the engine.
    bool continuable = false;
};

/// The browser's answer to a download's start: a file that it has just made, which the engine then fills; or
/// `later`, once the person has said where; neither cancels it.
struct DownloadTarget {
    std::optional<std::filesystem::path> path;
    bool later = false;
};

struct DownloadProgress {
    uint64_t id = 0;
    uint64_t received = 0;
    /// None while the server has not said.
    std::optional<uint64_t> total;
};

struct DownloadEnd {
    enum class Kind { Finished, Failed, Cancelled };
    uint64_t id = 0;
    Kind kind = Kind::Finished;
    std::string error;
};

/// What a stopped transfer left behind for a ranged request to continue.
struct KeptDownload {
    uint64_t bytes = 0;
    std::optional<std::string> etag;
    std::optional<uint64_t> total;
    /// The kept bytes are the server's own, so a range of them continues the file: none came encoded.
    bool continuable = false;
};

/// The downloads that the browser's pages begin: the engine fetches them into files that the browser makes, and
/// can stop one, keeping its bytes, for the browser's own ranged request to continue. Any thread may call.
class PageDownloads {
public:
    virtual ~PageDownloads() = default;

    /// Where a download goes: set before any page is made, answered at once on the main loop. With no answer the
    /// download is cancelled.
    Hook<DownloadTarget(const DownloadStart&)> decide_download;
    /// Where a download answered `later` goes; the engine waits for this or for `cancel_download`. False when the
    /// transfer ended meanwhile, as when its page closed.
    virtual bool set_download_destination(uint64_t id, const std::filesystem::path& path) = 0;
    Signal<const DownloadProgress&> download_progress;
    Signal<const DownloadEnd&> download_ended;
    /// Ends the engine's transfer and keeps the bytes that came at `keep_at` (a new file); no end is reported for it.
    virtual Result<KeptDownload> stop_download(uint64_t id, const std::filesystem::path& keep_at) = 0;
    /// Ends the transfer, and the engine removes what it wrote; reported as cancelled.
    virtual void cancel_download(uint64_t id) = 0;
    /// The Cookie header that the environment's pages would send to `url`, for a request of ours that continues
    /// their download; empty when there is none.
    virtual Result<std::string> cookie_header(const std::string& env, const std::string& url) = 0;
};

}  // namespace tavik::platform
