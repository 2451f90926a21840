#include "browser/downloads/transfer.h"

#include <unistd.h>

#include "base/masking.h"
#include "browser/downloads/logger.h"
#include "browser/downloads/naming.h"
#include "net/download.h"
#include "net/url.h"

namespace tavik::browser {
namespace {

const auto& logger = downloads_logger;

constexpr std::string_view not_found_text = "下载记录不存在";

void discard_part(const fs::path& path) {
    ::unlink(part_of(path).c_str());
    ::unlink(part_meta_of(path).c_str());
}

uint64_t part_size(const fs::path& path) {
    std::error_code unreadable;
    const auto size = fs::file_size(part_of(path), unreadable);
    return unreadable ? 0 : size;
}

}  // namespace

DownloadTransfers::DownloadTransfers(DownloadRecords& records, ThrottledProgress& progress,
                                     platform::PageDownloads& engine, const net::HttpClient* http,
                                     ListenerOf listener_of)
    : records_(records), progress_(progress), engine_(engine), http_(http), listener_of_(std::move(listener_of)) {}

std::optional<uint64_t> DownloadTransfers::engine_transfer(uint64_t id) {
    return records_.with_record(id, [](DownloadRecord& record) { return record.engine_id; }).value_or(std::nullopt);
}

void DownloadTransfers::forget_engine_transfer(uint64_t id) {
    records_.with_record(id, [](DownloadRecord& record) { return std::exchange(record.engine_id, std::nullopt); });
}

Result<uint64_t> DownloadTransfers::stop_engine_keeping_part(uint64_t id) {
    struct Transfer {
        std::optional<uint64_t> engine_id;
        fs::path path;
        std::string site;
    };
    const auto found = records_.with_record(id, [](DownloadRecord& record) {
        return Transfer{record.engine_id, record.item.path, record.item.site};
    });
    if (!found) return not_found("{}", not_found_text);
    const auto& [engine_id, path, site] = *found;
    if (!engine_id) return custom_error("下载不在引擎里");
    auto kept = TRY(engine_.stop_download(*engine_id, part_of(path)));
    forget_engine_transfer(id);
    uint64_t received = 0;
    if (kept.continuable) {
        if (auto adopted = net::adopt_part(path, kept.etag, kept.total, site); adopted) {
            received = kept.bytes;
        } else {
            logger.warn("[browser] 下载 {} 的断点没能记下，继续时从头开始: {}", id, adopted.error().message());
            discard_part(path);
        }
    } else {
        // Bytes that came encoded can't be continued by a range of the server's: the resume begins again.
        discard_part(path);
    }
    // The engine takes its empty file with it; the name is held again for the resume, beside the part it keeps.
    if (!path_exists_or_link(path)) {
        if (auto held = hold_name(path); !held || !*held)
            logger.warn("[browser] 下载 {} 的文件名被占用了，继续时会失败: {}", id, path.string());
    }
    return received;
}

Status DownloadTransfers::pause(uint64_t id) {
    // Our own request carries it: it stops, keeps its part and marks the record paused.
    if (!engine_transfer(id)) {
        stop_resume(id);
        return {};
    }
    const auto received = TRY_OR(stop_engine_keeping_part(id), invalid_input("暂停失败: {}", error.message()));
    records_.change(
        id,
        [&](DownloadItem& item) {
            item.state = DownloadState::Paused;
            item.speed = 0;
            item.received = received;
            item.can_resume = true;
        },
        true);
    logger.info("[browser] 下载 {} 已暂停（已下 {} 字节）", id, received);
    return {};
}

Status DownloadTransfers::resume(uint64_t id) {
    if (!http_) return custom_error("没有可用的网络客户端，下载没法继续");
    records_.change(
        id,
        [](DownloadItem& item) {
            item.state = DownloadState::Downloading;
            item.error.reset();
            item.speed = 0;
        },
        true);
    records_.with_record(id, [&](DownloadRecord& record) {
        progress_.restart(record);
        return true;
    });
    start_resume(id);
    return {};
}

void DownloadTransfers::take_over(uint64_t id) {
    forget_engine_transfer(id);
    logger.info("[browser] 下载 {} 由 Tavik 自己的请求下载", id);
    start_resume(id);
}

void DownloadTransfers::start_resume(uint64_t id) {
    std::jthread earlier;
    std::lock_guard lock(resumes_mutex_);
    // An earlier resume of it has ended already, or it would not be paused.
    if (auto found = resumes_.find(id); found != resumes_.end()) earlier = std::move(found->second);
    resumes_[id] = std::jthread([this, id](std::stop_token stop) { run_resume(id, stop); });
}

void DownloadTransfers::stop_resume(uint64_t id) {
    // Its thread goes as this returns.
    std::jthread resume;
    std::lock_guard lock(resumes_mutex_);
    if (auto found = resumes_.find(id); found != resumes_.end()) resume = std::move(found->second);
}

void DownloadTransfers::run_resume(uint64_t id, std::stop_token stop) {
    const auto item = records_.find(id);
    if (!item) return;
    const fs::path path = item->path;
    const auto fail = [&](std::string error) {
        logger.warn("[browser] 下载 {} 没能继续: {}", id, error);
        records_.change(
            id,
            [&](DownloadItem& changed) {
                changed.state = DownloadState::Failed;
                changed.error = std::move(error);
                changed.speed = 0;
                changed.received = part_size(path);
                changed.can_resume = true;
            },
            true);
    };
    const auto port = listener_of_(item->env);
    if (!port) return fail(port.error().message());
    const auto proxy = *port ? net::Url::parse(fmt::format("http://127.0.0.1:{}", **port))
                             : Result<net::Url>(custom_error("no listener"));
    // The page's cookies for this address, so that the server knows the download as the page's.
    const auto cookies = engine_.cookie_header(item->env, item->url).value_or("");
    const SecretsQuoter quoter(link_secrets(item->url));
    const auto url = item->url;
    const net::Download download{
        .label = item->site.empty() ? item->name : item->site,
        .request = [&]() -> Result<net::HttpRequest> {
            net::HttpRequest request{
                .url = url, .proxy = proxy ? net::ProxyChoice::through(*proxy) : net::ProxyChoice::application()};
            if (!cookies.empty()) request.headers.emplace_back("Cookie", cookies);
            return request;
        },
        .dest = path,
        .stop = stop,
        .quoter = quoter,
        // The file takes the place of our own empty one alone, as the engine's do.
        .tuning = {.max_bytes = std::numeric_limits<uint64_t>::max(),
                   .progress =
                       [&](uint64_t kept, uint64_t total) {
                           progress_.note(id, kept, total ? std::optional<uint64_t>(total) : std::nullopt);
                       },
                   .durable = false}};
    net::Downloader downloader(*http_);
    const auto whole = downloader.download_resumable(download);
    if (whole) {
        logger.info("[browser] 下载 {} 续传完成: {}", id, path.string());
        records_.change(
            id,
            [&](DownloadItem& changed) {
                changed.state = DownloadState::Completed;
                changed.received = *whole;
                changed.total = *whole;
                changed.speed = 0;
                changed.can_resume = false;
            },
            true);
        return;
    }
    if (stop.stop_requested()) {
        records_.change(
            id,
            [&](DownloadItem& changed) {
                // Cancelled or interrupted meanwhile: those have said what it is.
                if (changed.state != DownloadState::Downloading) return;
                changed.state = DownloadState::Paused;
                changed.speed = 0;
                changed.received = part_size(path);
                changed.can_resume = true;
            },
            true);
        return;
    }
    fail(whole.error().message());
}

void DownloadTransfers::cancel(uint64_t id) {
    const auto found = records_.with_record(
        id, [](DownloadRecord& record) { return std::pair(record.engine_id, fs::path(record.item.path)); });
    if (!found) return;
    const auto& [engine_id, path] = *found;
    // The engine removes what it wrote, and tells the end.
    if (engine_id) return engine_.cancel_download(*engine_id);
    records_.change(
        id,
        [](DownloadItem& item) {
            item.state = DownloadState::Cancelled;
            item.speed = 0;
            item.can_resume = false;
        },
        true);
    stop_resume(id);
    discard_part(path);
    release_claim(path);
    logger.info("[browser] 下载 {} 已取消", id);
}

void DownloadTransfers::interrupt(uint64_t id, const std::string& reason) {
    struct Interrupted {
        std::optional<uint64_t> engine_id;
        fs::path path;
        bool interrupted = false;
    };
    const auto found = records_.with_record(id, [&](DownloadRecord& record) {
        Interrupted result{.path = record.item.path};
        if (is_unfinished(record.item)) {
            result.engine_id = std::exchange(record.engine_id, std::nullopt);
            record.item.state = DownloadState::Failed;
            record.item.error = reason;
            record.item.speed = 0;
            record.item.can_resume = false;
            result.interrupted = true;
        }
        return result;
    });
    if (!found) return;
    // Announced, changed or not.
    records_.change(
        id, [](DownloadItem&) {}, found->interrupted);
    if (!found->interrupted) return;
    if (found->engine_id) engine_.cancel_download(*found->engine_id);
    stop_resume(id);
    discard_part(found->path);
    logger.info("[browser] 下载 {} 已中断: {}", id, reason);
}

}  // namespace tavik::browser
