#include "browser/downloads/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/encoding.h"
#include "base/log.h"
#include "base/masking.h"
#include "base/text.h"
#include "browser/browser.h"
#include "browser/downloads/logger.h"
#include "browser/downloads/naming.h"
#include "browser/downloads/opening.h"
#include "net/download.h"
#include "net/registrable_site.h"
#include "net/url.h"

namespace tavik::browser {
namespace {

const auto& logger = downloads_logger;

constexpr std::string_view download_dir_key = "browser.download_dir";
constexpr std::string_view download_ask_key = "browser.download_ask";
constexpr std::string_view save_as_title = "下载到哪里";
/// Progress reaches the pages at most this often for each download.
constexpr Duration announce_every = 250ms;
/// The stretch that the speed is measured over.
constexpr Duration speed_window = 1s;
constexpr int64_t kept_days = 90;
constexpr int64_t seconds_per_day = 86'400;
constexpr int64_t kept_rows = 500;
/// The engine's network process reads a download 8 KiB at a time, each piece written by a worker of its own and told
/// to us in a message of its own, which holds it near 50 MiB/s on a core: a large file that a ranged request could
/// continue, were it paused, is fetched by our own request from the start, and the engine's is cancelled once its
/// answer has shown that much. A smaller one stays the engine's alone, asked for once.
constexpr uint64_t take_over_from = 16 << 20;
constexpr std::string_view not_found_text = "下载记录不存在";
constexpr std::string_view wrong_state_text = "这个下载现在不能这样操作";
constexpr std::string_view env_closed_text = "所在的浏览环境被关闭，下载已中断";

std::string site_of(const std::string& url) {
    if (auto site = net::registrable_site(url)) return *site;
    auto parsed = net::Url::parse(url);
    return parsed ? parsed->host() : std::string();
}

void discard_part(const fs::path& path) {
    ::unlink(part_of(path).c_str());
    ::unlink(part_meta_of(path).c_str());
}

uint64_t part_size(const fs::path& path) {
    std::error_code unreadable;
    const auto size = fs::file_size(part_of(path), unreadable);
    return unreadable ? 0 : size;
}

/// How the record is read back from the table.
struct StoredDownload {
    int64_t id = 0;
    std::string env;
    std::string url;
    std::string site;
    std::string name;
    std::string path;
    std::optional<int64_t> total;
    int64_t received = 0;
    std::string state;
    std::optional<std::string> error;
    int64_t started_at = 0;
};
TAVIK_RECORD(StoredDownload, id, env, url, site, name, path, total, received, state, error, started_at)

DownloadState stored_state(std::string_view text) {
    if (text == "downloading") return DownloadState::Downloading;
    if (text == "paused") return DownloadState::Paused;
    if (text == "completed") return DownloadState::Completed;
    if (text == "cancelled") return DownloadState::Cancelled;
    return DownloadState::Failed;
}

DownloadRecord* find_record(std::vector<DownloadRecord>& records, uint64_t id) {
    const auto found = std::ranges::find_if(records, [&](const auto& record) { return record.item.id == id; });
    return found == records.end() ? nullptr : &*found;
}

DownloadRecord* find_engine_record(std::vector<DownloadRecord>& records, uint64_t engine_id) {
    const auto found = std::ranges::find_if(records, [&](const auto& record) { return record.engine_id == engine_id; });
    return found == records.end() ? nullptr : &*found;
}

/// Ends our own request for the download, if one runs, and waits until it has: its thread goes as this returns.
void stop_resume(DownloadStore& store, uint64_t id) {
    std::jthread resume;
    std::lock_guard lock(store.resumes_mutex);
    if (auto found = store.resumes.find(id); found != store.resumes.end()) resume = std::move(found->second);
}

}  // namespace

void Browser::attach_download_listeners() {
    downloads_ = std::make_unique<DownloadStore>(needs_.db);
    needs_.pages.downloads().decide_download = [this](const platform::DownloadStart& start) {
        return on_download_start(start);
    };
    needs_.pages.downloads().download_progress.connect(
        [this](const platform::DownloadProgress& progress) { on_download_progress(progress); });
    needs_.pages.downloads().download_ended.connect([this](const platform::DownloadEnd& end) { on_download_end(end); });
}

void Browser::load_downloads() {
    const auto cut_off = needs_.clock.unix_seconds() - kept_days * seconds_per_day;
    auto pruned = needs_.db.execute("DELETE FROM browser_downloads WHERE started_at < ?1", {cut_off});
    if (pruned) {
        pruned = needs_.db.execute(
            "DELETE FROM browser_downloads WHERE id NOT IN (SELECT id FROM browser_downloads ORDER BY id DESC LIMIT ?1)",
            {kept_rows});
    }
    if (!pruned) logger.warn("[browser] 清理过期下载记录失败: {}", pruned.error().message());
    if (auto marked = needs_.db.execute(
            "UPDATE browser_downloads SET state = 'failed', error = ?1 WHERE state IN ('downloading', 'paused')",
            {"Tavik 关闭时还没下完，已中断"});
        !marked)
        logger.warn("[browser] 标记中断的下载失败: {}", marked.error().message());
    auto rows = needs_.db.query<StoredDownload>(
        "SELECT id, env_id, url, site, name, path, total, received, state, error, started_at FROM browser_downloads "
        "ORDER BY id DESC");
    if (!rows) {
        logger.warn("[browser] 读取下载记录失败: {}", rows.error().message());
        return;
    }
    std::vector<DownloadRecord> records;
    uint64_t highest = 0;
    for (auto row = rows->rbegin(); row != rows->rend(); ++row) {
        const auto id = static_cast<uint64_t>(std::max<int64_t>(row->id, 0));
        highest = std::max(highest, id);
        records.push_back(
            {.item = {.id = id,
                      .env = row->env,
                      .url = row->url,
                      .site = row->site,
                      .name = row->name,
                      .path = row->path,
                      .total = row->total ? std::optional<uint64_t>(std::max<int64_t>(*row->total, 0)) : std::nullopt,
                      .received = static_cast<uint64_t>(std::max<int64_t>(row->received, 0)),
                      .state = stored_state(row->state),
                      .started_at = row->started_at,
                      .error = row->error},
             .stored = true});
    }
    std::lock_guard lock(downloads_->mutex);
    // Never lowered: a download of this run keeps its id.
    auto current = downloads_->next_id.load();
    while (current < highest + 1 && !downloads_->next_id.compare_exchange_weak(current, highest + 1)) {
    }
    downloads_->records = std::move(records);
}

fs::path Browser::download_dir() {
    const auto setting = needs_.settings.get(download_dir_key).value_or(std::nullopt).value_or("");
    return browser::download_dir(setting, needs_.system_downloads);
}

platform::DownloadTarget Browser::on_download_start(const platform::DownloadStart& start) {
    const auto page_tab = tab_of_page_label(start.label);
    // A popup's download belongs to the tab that opened it.
    const TabId tab = page_tab ? *page_tab : popup_opener(start.label).value_or(0);
    const bool is_private = start.env == default_env && registry_.lock()->incognito;
    auto suggested = start.suggested_name;
    if (suggested.empty()) {
        if (auto parsed = net::Url::parse(start.url)) suggested = percent_decode(parsed->path());
    }
    DownloadRecord record{
        .item = {.id = downloads_->next_id++,
                 .tab_id = tab,
                 .env = start.env,
                 .url = start.url,
                 .site = site_of(start.url),
                 .name = download_file_name(suggested),
                 .total = start.total},
        .stored = !is_temp_env(start.env) && !is_private,
        .engine_id = start.id,
        .take_over = start.continuable && start.total && *start.total >= take_over_from && needs_.http};
    const auto folder = download_dir();
    if (auto made = create_folders(folder); !made) {
        logger.warn("[browser] 下载文件夹建不了: {}", made.error().message());
    }
    const auto wanted = folder / record.item.name;
    // Popups never ask.
    const bool ask = page_tab && needs_.dialogs &&
                     needs_.settings.get(download_ask_key).value_or(std::nullopt).value_or("") == "true";
    if (!ask) {
        const auto id = record.item.id;
        const bool take_over = record.take_over;
        auto target = enter_download(std::move(record), wanted);
        // None: the engine cancels its own.
        if (target && take_over) {
            take_over_download(id);
            return {};
        }
        return {.path = std::move(target)};
    }
    const auto strip = registry_.lock()->tab_strip_of(*page_tab);
    const std::string window = strip ? strip->first : std::string(main_window);
    // The main loop, which answers the engine, is the dialog's too: the question waits elsewhere.
    needs_.pool.spawn([this, start, record = std::move(record), suggested = first_free_download_path(wanted),
                       window](std::stop_token stop) mutable {
        ask_download_target(start, std::move(record), suggested, window, stop);
    });
    return {.later = true};
}

void Browser::ask_download_target(const platform::DownloadStart& start, DownloadRecord record,
                                  const fs::path& suggested, const std::string& window, std::stop_token stop) {
    const auto chosen = needs_.dialogs->choose_files({.kind = platform::FileChoice::Kind::Save,
                                                      .parent_window = window,
                                                      .title = std::string(save_as_title),
                                                      .default_path = suggested.string()},
                                                     stop);
    if (!chosen || chosen->empty() || chosen->front().empty()) {
        logger.info("[browser] 下载 {} 没有选保存位置，已取消", record.item.name);
        return needs_.pages.downloads().cancel_download(start.id);
    }
    // A name that is taken is never replaced: the download takes the first free one beside it.
    const auto id = record.item.id;
    const bool take_over = record.take_over;
    const auto target = enter_download(std::move(record), fs::path(chosen->front()));
    if (!target) return needs_.pages.downloads().cancel_download(start.id);
    if (take_over) {
        take_over_download(id);
        return needs_.pages.downloads().cancel_download(start.id);
    }
    if (needs_.pages.downloads().set_download_destination(start.id, *target)) return;
    release_claim(*target);
    change_download(
        id,
        [](DownloadItem& item) {
            item.state = DownloadState::Failed;
            item.error = "选保存位置时下载已经中断";
        },
        true);
}

std::optional<fs::path> Browser::enter_download(DownloadRecord record, const fs::path& wanted) {
    record.item.name = wanted.filename().string();
    record.item.started_at = needs_.clock.unix_seconds();
    record.sampled_at = needs_.clock.uptime();
    auto target = download_target_path(wanted);
    if (target) {
        record.item.path = target->string();
        record.item.name = target->filename().string();
        logger.info("[browser] 开始下载 {} → {}", record.item.id, record.item.path);
    } else {
        record.item.state = DownloadState::Failed;
        record.item.error = target.error().message();
        record.item.path = wanted.string();
        record.engine_id.reset();
        logger.warn("[browser] 下载 {} 没有开始: {}", record.item.id, target.error().message());
    }
    const auto item = record.item;
    const bool stored = record.stored;
    {
        std::lock_guard lock(downloads_->mutex);
        downloads_->records.push_back(std::move(record));
    }
    if (stored) downloads_->writer.send(DownloadsWriter::Insert{item});
    emit_downloads({item}, {});
    if (!target) return std::nullopt;
    return *target;
}

void Browser::on_download_progress(const platform::DownloadProgress& progress) {
    std::optional<uint64_t> id;
    {
        std::lock_guard lock(downloads_->mutex);
        if (auto* record = find_engine_record(downloads_->records, progress.id)) id = record->item.id;
    }
    if (!id) return;
    note_download_progress(*id, progress.received, progress.total);
}

void Browser::note_download_progress(uint64_t id, uint64_t received, std::optional<uint64_t> total) {
    std::optional<DownloadItem> announced;
    std::optional<Duration> later;
    {
        std::lock_guard lock(downloads_->mutex);
        auto* record = find_record(downloads_->records, id);
        if (!record) return;
        const auto now = needs_.clock.uptime();
        record->item.received = received;
        if (total) record->item.total = total;
        if (const auto elapsed = now - record->sampled_at; elapsed >= speed_window) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
            record->item.speed = (received - std::min(received, record->sampled_bytes)) * 1000 /
                                 static_cast<uint64_t>(std::max<int64_t>(ms, 1));
            record->sampled_at = now;
            record->sampled_bytes = received;
        }
        if (now - record->announced_at >= announce_every) {
            record->announced_at = now;
            announced = record->item;
        } else if (!std::exchange(record->announce_pending, true)) {
            // The last bytes before a stall are shown too, a moment later.
            later = announce_every - (now - record->announced_at);
        }
    }
    if (announced) emit_downloads({*announced}, {});
    if (later) {
        needs_.pool.spawn([this, id, wait = *later](std::stop_token stop) {
            if (!sleep_for(wait, stop)) return;
            std::optional<DownloadItem> pending;
            {
                std::lock_guard lock(downloads_->mutex);
                auto* record = find_record(downloads_->records, id);
                // A download that ended meanwhile has been announced as it ended.
                if (!record || !std::exchange(record->announce_pending, false) ||
                    record->item.state != DownloadState::Downloading)
                    return;
                record->announced_at = needs_.clock.uptime();
                pending = record->item;
            }
            emit_downloads({*pending}, {});
        });
    }
}

void Browser::on_download_end(const platform::DownloadEnd& end) {
    std::optional<uint64_t> id;
    {
        std::lock_guard lock(downloads_->mutex);
        if (auto* record = find_engine_record(downloads_->records, end.id)) id = record->item.id;
    }
    if (!id) return;
    change_download(
        *id,
        [&](DownloadItem& item) {
            item.speed = 0;
            switch (end.kind) {
                case platform::DownloadEnd::Kind::Finished: {
                    std::error_code unreadable;
                    const auto size = fs::file_size(item.path, unreadable);
                    if (!unreadable) item.received = size;
                    item.total = item.received;
                    item.state = DownloadState::Completed;
                    logger.info("[browser] 下载 {} 完成: {}", item.id, item.path);
                    break;
                }
                case platform::DownloadEnd::Kind::Failed:
                    item.state = DownloadState::Failed;
                    item.error = end.error.empty() ? std::string("下载失败") : end.error;
                    item.can_resume = false;
                    logger.warn("[browser] 下载 {} 失败: {}", item.id, *item.error);
                    break;
                case platform::DownloadEnd::Kind::Cancelled:
                    item.state = DownloadState::Cancelled;
                    break;
            }
        },
        true);
    std::lock_guard lock(downloads_->mutex);
    if (auto* record = find_record(downloads_->records, *id)) record->engine_id.reset();
}

void Browser::change_download(uint64_t id, const std::function<void(DownloadItem&)>& change, bool store) {
    std::optional<DownloadItem> changed;
    bool stored = false;
    {
        std::lock_guard lock(downloads_->mutex);
        if (auto* record = find_record(downloads_->records, id)) {
            change(record->item);
            changed = record->item;
            stored = record->stored;
        }
    }
    if (!changed) return;
    if (store && stored) downloads_->writer.send(DownloadsWriter::Update{*changed});
    emit_downloads({*changed}, {});
}

void Browser::emit_downloads(std::vector<DownloadItem> items, std::vector<uint64_t> removed) {
    needs_.events.emit("browser://downloads", DownloadsChanged{std::move(items), std::move(removed)});
}

std::vector<DownloadItem> Browser::downloads_list() {
    std::lock_guard lock(downloads_->mutex);
    std::vector<DownloadItem> items;
    items.reserve(downloads_->records.size());
    for (const auto& record : downloads_->records) items.push_back(record.item);
    return items;
}

Result<DownloadItem> Browser::find_download(uint64_t id) {
    std::lock_guard lock(downloads_->mutex);
    if (const auto* record = find_record(downloads_->records, id)) return record->item;
    return not_found("{}", not_found_text);
}

bool Browser::has_running_download(TabId id) {
    std::lock_guard lock(downloads_->mutex);
    return std::ranges::any_of(downloads_->records, [&](const DownloadRecord& record) {
        return record.item.tab_id == id && is_unfinished(record.item);
    });
}

Status Browser::control_download(uint64_t id, DownloadAction action) {
    const auto item = TRY(find_download(id));
    switch (action) {
        case DownloadAction::Pause:
            if (item.state != DownloadState::Downloading) return invalid_input("{}", wrong_state_text);
            return pause_download(id);
        case DownloadAction::Resume:
            if (item.state != DownloadState::Paused && !(item.state == DownloadState::Failed && item.can_resume))
                return invalid_input("{}", wrong_state_text);
            return resume_download(id);
        case DownloadAction::Cancel:
            if (!is_unfinished(item)) return invalid_input("{}", wrong_state_text);
            cancel_download(id);
            return {};
    }
    return {};
}

Result<uint64_t> Browser::stop_engine_keeping_part(uint64_t id) {
    std::optional<uint64_t> engine_id;
    fs::path path;
    std::string site;
    {
        std::lock_guard lock(downloads_->mutex);
        auto* record = find_record(downloads_->records, id);
        if (!record) return not_found("{}", not_found_text);
        engine_id = record->engine_id;
        path = record->item.path;
        site = record->item.site;
    }
    if (!engine_id) return custom_error("下载不在引擎里");
    auto kept = TRY(needs_.pages.downloads().stop_download(*engine_id, part_of(path)));
    {
        std::lock_guard lock(downloads_->mutex);
        if (auto* record = find_record(downloads_->records, id)) record->engine_id.reset();
    }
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

Status Browser::pause_download(uint64_t id) {
    const bool in_engine = [&] {
        std::lock_guard lock(downloads_->mutex);
        const auto* record = find_record(downloads_->records, id);
        return record && record->engine_id;
    }();
    // Our own request carries it: it stops, keeps its part and marks the record paused.
    if (!in_engine) {
        stop_resume(*downloads_, id);
        return {};
    }
    const auto received = TRY_OR(stop_engine_keeping_part(id), invalid_input("暂停失败: {}", error.message()));
    change_download(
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

Status Browser::resume_download(uint64_t id) {
    if (!needs_.http) return custom_error("没有可用的网络客户端，下载没法继续");
    change_download(
        id,
        [](DownloadItem& item) {
            item.state = DownloadState::Downloading;
            item.error.reset();
            item.speed = 0;
        },
        true);
    {
        std::lock_guard lock(downloads_->mutex);
        if (auto* record = find_record(downloads_->records, id)) {
            record->sampled_at = needs_.clock.uptime();
            record->sampled_bytes = record->item.received;
        }
    }
    start_resume(id);
    return {};
}

void Browser::start_resume(uint64_t id) {
    std::jthread earlier;
    std::lock_guard lock(downloads_->resumes_mutex);
    // An earlier resume of it has ended already, or it would not be paused.
    if (auto found = downloads_->resumes.find(id); found != downloads_->resumes.end())
        earlier = std::move(found->second);
    downloads_->resumes[id] = std::jthread([this, id](std::stop_token stop) { run_resume(id, stop); });
}

void Browser::take_over_download(uint64_t id) {
    {
        std::lock_guard lock(downloads_->mutex);
        if (auto* record = find_record(downloads_->records, id)) record->engine_id.reset();
    }
    logger.info("[browser] 下载 {} 由 Tavik 自己的请求下载", id);
    start_resume(id);
}

Result<std::optional<uint16_t>> Browser::download_listener(const std::string& env) {
    {
        std::lock_guard lock(profiles_mutex_);
        if (const auto found = env_profiles_.find(env); found != env_profiles_.end() && found->second.proxy_port)
            return found->second.proxy_port;
    }
    if (env == default_env) return needs_.proxy.local_proxies().ensure_local_proxy();
    if (is_temp_env(env)) return custom_error("{}", env_closed_text);
    return needs_.proxy.open_environment(env).map([](uint16_t port) { return std::optional<uint16_t>(port); });
}

void Browser::run_resume(uint64_t id, std::stop_token stop) {
    const auto item = find_download(id);
    if (!item) return;
    const fs::path path = item->path;
    const auto fail = [&](std::string error) {
        logger.warn("[browser] 下载 {} 没能继续: {}", id, error);
        change_download(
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
    const auto port = download_listener(item->env);
    if (!port) return fail(port.error().message());
    const auto proxy = *port ? net::Url::parse(fmt::format("http://127.0.0.1:{}", **port))
                             : Result<net::Url>(custom_error("no listener"));
    // The page's cookies for this address, so that the server knows the download as the page's.
    const auto cookies = needs_.pages.downloads().cookie_header(item->env, item->url).value_or("");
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
                           note_download_progress(id, kept, total ? std::optional<uint64_t>(total) : std::nullopt);
                       },
                   .durable = false}};
    net::Downloader downloader(*needs_.http);
    const auto whole = downloader.download_resumable(download);
    if (whole) {
        logger.info("[browser] 下载 {} 续传完成: {}", id, path.string());
        change_download(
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
        change_download(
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

void Browser::cancel_download(uint64_t id) {
    std::optional<uint64_t> engine_id;
    fs::path path;
    {
        std::lock_guard lock(downloads_->mutex);
        auto* record = find_record(downloads_->records, id);
        if (!record) return;
        engine_id = record->engine_id;
        path = record->item.path;
    }
    // The engine removes what it wrote, and tells the end.
    if (engine_id) return needs_.pages.downloads().cancel_download(*engine_id);
    change_download(
        id,
        [](DownloadItem& item) {
            item.state = DownloadState::Cancelled;
            item.speed = 0;
            item.can_resume = false;
        },
        true);
    stop_resume(*downloads_, id);
    discard_part(path);
    release_claim(path);
    logger.info("[browser] 下载 {} 已取消", id);
}

void Browser::interrupt_download(uint64_t id, const std::string& reason) {
    std::optional<uint64_t> engine_id;
    fs::path path;
    bool interrupted = false;
    {
        std::lock_guard lock(downloads_->mutex);
        auto* record = find_record(downloads_->records, id);
        if (!record) return;
        if (is_unfinished(record->item)) {
            engine_id = std::exchange(record->engine_id, std::nullopt);
            record->item.state = DownloadState::Failed;
            record->item.error = reason;
            record->item.speed = 0;
            record->item.can_resume = false;
            interrupted = true;
        }
        path = record->item.path;
    }
    // Announced, changed or not.
    change_download(
        id, [](DownloadItem&) {}, interrupted);
    if (!interrupted) return;
    if (engine_id) needs_.pages.downloads().cancel_download(*engine_id);
    stop_resume(*downloads_, id);
    discard_part(path);
    logger.info("[browser] 下载 {} 已中断: {}", id, reason);
}

void Browser::interrupt_tab_downloads(TabId id, const std::string& reason) {
    std::vector<uint64_t> ids;
    {
        std::lock_guard lock(downloads_->mutex);
        for (const auto& record : downloads_->records) {
            if (record.item.tab_id == id && is_unfinished(record.item)) ids.push_back(record.item.id);
        }
    }
    for (const auto download : ids) interrupt_download(download, reason);
}

void Browser::interrupt_env_downloads(const std::string& env) {
    std::vector<uint64_t> ids;
    {
        std::lock_guard lock(downloads_->mutex);
        for (const auto& record : downloads_->records) {
            if (record.item.env == env && is_unfinished(record.item)) ids.push_back(record.item.id);
        }
    }
    for (const auto download : ids) interrupt_download(download, std::string(env_closed_text));
}

Status Browser::open_download(uint64_t id) {
    const auto item = TRY(find_download(id));
    if (item.state != DownloadState::Completed) return invalid_input("还没下载完");
    const fs::path path = item.path;
    if (!is_file(path)) return not_found("文件已被移动或删除");
    if (!needs_.opener) return custom_error("打开失败: 没有可用的桌面程序");
    if (runs_when_opened(path, needs_.opener->would_run(path))) {
        logger.warn("[browser] 下载 {} 是可运行的文件，没有打开: {}", id, path.string());
        return invalid_input("这类文件一点就会运行，请在文件夹里确认来源后再自己打开");
    }
    TRY_OR(needs_.opener->open_path(path), custom_error("打开失败: {}", error.message()));
    return {};
}

Status Browser::reveal_download(uint64_t id) {
    const auto item = TRY(find_download(id));
    const fs::path path = item.path;
    if (!needs_.opener) return custom_error("打开文件夹失败: 没有可用的桌面程序");
    if (is_file(path)) {
        TRY_OR(needs_.opener->reveal(path), custom_error("打开文件夹失败: {}", error.message()));
        return {};
    }
    if (!is_folder(path.parent_path())) return not_found("文件夹不存在");
    TRY_OR(needs_.opener->open_path(path.parent_path()), custom_error("打开文件夹失败: {}", error.message()));
    return {};
}

void Browser::remove_downloads(std::optional<std::vector<uint64_t>> ids) {
    std::vector<uint64_t> removed;
    {
        std::lock_guard lock(downloads_->mutex);
        std::erase_if(downloads_->records, [&](const DownloadRecord& record) {
            const bool listed = !ids || std::ranges::find(*ids, record.item.id) != ids->end();
            if (!listed || !is_over(record.item)) return false;
            removed.push_back(record.item.id);
            return true;
        });
        if (!removed.empty()) downloads_->writer.send(DownloadsWriter::Delete{removed});
    }
    emit_downloads({}, std::move(removed));
}

uint64_t Browser::count_finished_env_downloads(const std::string& env) {
    std::lock_guard lock(downloads_->mutex);
    return std::ranges::count_if(downloads_->records,
                                 [&](const auto& record) { return record.item.env == env && is_over(record.item); });
}

void Browser::clear_env_downloads(const std::string& env) {
    std::vector<uint64_t> removed;
    {
        std::lock_guard lock(downloads_->mutex);
        std::erase_if(downloads_->records, [&](const DownloadRecord& record) {
            if (record.item.env != env || !is_over(record.item)) return false;
            removed.push_back(record.item.id);
            return true;
        });
    }
    downloads_->writer.send(DownloadsWriter::DeleteEnv{env});
    if (!removed.empty()) emit_downloads({}, std::move(removed));
}

void Browser::flush_downloads() {
    downloads_->writer.flush();
}

}  // namespace tavik::browser
