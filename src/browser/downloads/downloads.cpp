/*
 * Follows each download from the engine's first question to its end. `on_start` builds a record,
 * settles the place at once or through a dialog, and has `enter` claim a path and add the record;
 * large files are then handed to `transfers_`. The engine's later events find their record by
 * `engine_id`, so an event whose id matches no record is ignored. `records_` holds the state that
 * the commands read and check, while `transfers_` does the pausing, resuming, cancelling and
 * interrupting.
 */
#include "browser/downloads/downloads.h"

#include "base/staging_folders.h"

#include "base/encoding.h"
#include "browser/downloads/logger.h"
#include "browser/registry.h"
#include "net/registrable_site.h"
#include "net/url.h"

namespace tavik::browser {
namespace {

const auto& logger = downloads_logger;

constexpr std::string_view download_dir_key = "browser.download_dir";
constexpr std::string_view download_ask_key = "browser.download_ask";
constexpr std::string_view save_as_title = "下载到哪里";
/// The engine's network process reads a download 8 KiB at a time, each piece written by a worker of its own and told
/// to us in a message of its own, which holds it near 50 MiB/s on a core: a large file that a ranged request could
/// continue, were it paused, is fetched by our own request from the start, and the engine's is cancelled once its
/// answer has shown that much. A smaller one stays the engine's alone, asked for once.
constexpr uint64_t take_over_from = 16 << 20;
constexpr std::string_view wrong_state_text = "这个下载现在不能这样操作";

// Falls back from the registrable site to the host, and to an empty string for an address that
// can't be parsed.
std::string site_of(const std::string& url) {
    if (auto site = net::registrable_site(url)) return *site;
    auto parsed = net::Url::parse(url);
    return parsed ? parsed->host() : std::string();
}

}  // namespace

// `progress_` is built from `records_`, and `transfers_` from both. The engine's events are
// connected in the body, once all three exist, since the handlers use them.
Downloads::Downloads(Uses uses)
    : uses_(std::move(uses)),
      records_(uses_.db, uses_.events),
      progress_(records_, uses_.clock, uses_.pool),
      transfers_(records_, progress_, uses_.engine, uses_.http, uses_.listener_of) {
    start_answering_ =
        uses_.engine.decide_download.set([this](const platform::DownloadStart& start) { return on_start(start); });
    progress_listening_ = uses_.engine.download_progress.connect(
        [this](const platform::DownloadProgress& progress) { on_progress(progress); });
    end_listening_ = uses_.engine.download_ended.connect([this](const platform::DownloadEnd& end) { on_end(end); });
}

void Downloads::load() {
    records_.load(uses_.clock.unix_seconds());
}

fs::path Downloads::folder() {
    // A setting that can't be read and one that was never made both become an empty string, which
    // `download_dir` is left to resolve.
    const auto setting = uses_.settings.get(download_dir_key).value_or(std::nullopt).value_or("");
    return download_dir(setting, uses_.desktop.system_folder);
}

// Answers the engine in one of three ways: a path to write to, `later` while the user is asked, or
// an empty target, which makes the engine drop its download.
platform::DownloadTarget Downloads::on_start(const platform::DownloadStart& start) {
    const auto origin = uses_.origin_of(start);
    auto suggested = start.suggested_name;
    if (suggested.empty()) {
        // With no name from the engine, the address gives one: the path `/x/report%201.pdf` is
        // decoded to `/x/report 1.pdf` before `download_file_name` makes a file name of it.
        if (auto parsed = net::Url::parse(start.url)) suggested = percent_decode(parsed->path());
    }
    // `stored` is false for temporary environments and private mode. A takeover needs a known
    // size: 16777216 bytes are enough, one byte less is not, and a download without a total stays
    // with the engine.
    DownloadRecord record{
        .item = {.id = records_.next_id(),
                 .tab_id = origin.tab,
                 .env = start.env,
                 .url = start.url,
                 .site = site_of(start.url),
                 .name = download_file_name(suggested),
                 .total = start.total},
        .stored = !is_temp_env(start.env) && !origin.is_private,
        .engine_id = start.id,
        .take_over = start.continuable && start.total && *start.total >= take_over_from && transfers_.can_fetch()};
    const auto folder = this->folder();
    // A failure here is only logged; whether the download can start is decided in `enter`.
    if (auto made = create_folders(folder); !made) {
        logger.warn("[browser] 下载文件夹建不了: {}", made.error().message());
    }
    const auto wanted = folder / record.item.name;
    // Popups never ask.
    const bool ask = origin.window && uses_.desktop.dialogs &&
                     uses_.settings.get(download_ask_key).value_or(std::nullopt).value_or("") == "true";
    if (!ask) {
        // Both are read out now because the record is moved into `enter`.
        const auto id = record.item.id;
        const bool take_over = record.take_over;
        auto target = enter(std::move(record), wanted);
        // None: the engine cancels its own.
        if (target && take_over) {
            transfers_.take_over(id);
            return {};
        }
        // If `enter` failed, the path is empty here, and the engine drops the download.
        return {.path = std::move(target)};
    }
    // The main loop, which answers the engine, is the dialog's too: the question waits elsewhere.
    uses_.pool.spawn([this, start, record = std::move(record), suggested = first_free_download_path(wanted),
                      window = *origin.window](std::stop_token stop) mutable {
        ask_target(start, std::move(record), suggested, window, stop);
    });
    // The engine's download waits until `ask_target` gives it a destination or cancels it.
    return {.later = true};
}

// Runs on the pool with its own copies of the start and the record, since `on_start` has long
// returned. The record is added only after a place is chosen, so until then the engine's events
// for this download find nothing.
void Downloads::ask_target(const platform::DownloadStart& start, DownloadRecord record, const fs::path& suggested,
                           const std::string& window, std::stop_token stop) {
    const auto chosen = uses_.desktop.dialogs->choose_files({.kind = platform::FileChoice::Kind::Save,
                                                             .parent_window = window,
                                                             .title = std::string(save_as_title),
                                                             .default_path = suggested.string()},
                                                            stop);
    // A dismissed dialog leaves no trace in the list, as nothing has been added yet.
    if (!chosen || chosen->empty() || chosen->front().empty()) {
        logger.info("[browser] 下载 {} 没有选保存位置，已取消", record.item.name);
        return uses_.engine.cancel_download(start.id);
    }
    // A name that is taken is never replaced: the download takes the first free one beside it.
    const auto id = record.item.id;
    const bool take_over = record.take_over;
    const auto target = enter(std::move(record), fs::path(chosen->front()));
    // `enter` has already listed the failure; what is left is to end the engine's waiting
    // download.
    if (!target) return uses_.engine.cancel_download(start.id);
    if (take_over) {
        transfers_.take_over(id);
        return uses_.engine.cancel_download(start.id);
    }
    if (uses_.engine.set_download_destination(start.id, *target)) return;
    // The engine no longer takes a destination, so the name is given back and the record, which
    // `enter` has just added, is marked failed. An end that came while the dialog was open found
    // no record to mark.
    release_claim(*target);
    records_.change(
        id,
        [](DownloadItem& item) {
            item.state = DownloadState::Failed;
            item.error = "选保存位置时下载已经中断";
        },
        true);
}

// Claims a path and adds the record, whether or not that succeeds: a download that could not start
// is listed as failed with its reason. Returns the path to write to, or none after a failure. The
// caller must end the engine's download in that case.
std::optional<fs::path> Downloads::enter(DownloadRecord record, const fs::path& wanted) {
    record.item.name = wanted.filename().string();
    // Counted from when the place is settled, so time spent in the dialog is left out.
    record.item.started_at = uses_.clock.unix_seconds();
    progress_.restart(record);
    // The program's own folders are ruled out first; `download_target_path` is then not called,
    // and no name is claimed in them.
    auto target = OwnFolders::found(uses_.desktop.own_folders).hold(wanted.parent_path())
                      ? Result<fs::path>(custom_error("不能下载到 Tavik 自身的数据目录里：{}", wanted.parent_path()))
                      : download_target_path(wanted);
    if (target) {
        record.item.path = target->string();
        // The name may differ from the wanted one when that was taken, so the record follows the
        // path really claimed.
        record.item.name = target->filename().string();
        logger.info("[browser] 开始下载 {} → {}", record.item.id, record.item.path);
    } else {
        record.item.state = DownloadState::Failed;
        record.item.error = target.error().message();
        record.item.path = wanted.string();
        // Cut off from the engine's download, which is about to be cancelled: its end would
        // otherwise find this record and turn `Failed` into `Cancelled`.
        record.engine_id.reset();
        logger.warn("[browser] 下载 {} 没有开始: {}", record.item.id, target.error().message());
    }
    records_.add(std::move(record));
    if (!target) return std::nullopt;
    return *target;
}

void Downloads::on_progress(const platform::DownloadProgress& progress) {
    // Progress that comes while the user is still choosing a place has no record yet and is
    // dropped.
    if (const auto id = records_.id_of_transfer(progress.id)) progress_.note(*id, progress.received, progress.total);
}

// Writes the engine's last word on a download into its record, and then unties the two.
void Downloads::on_end(const platform::DownloadEnd& end) {
    const auto id = records_.id_of_transfer(end.id);
    if (!id) return;
    records_.change(
        *id,
        [&](DownloadItem& item) {
            item.speed = 0;
            switch (end.kind) {
                case platform::DownloadEnd::Kind::Finished: {
                    std::error_code unreadable;
                    // The size on disk overrules the last progress message. With 900 of 1000 bytes
                    // reported and a file of 1000, both numbers become 1000; if the file can't be
                    // read, both become 900, so a completed download never shows a remainder.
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
                    // `control` then refuses to resume it, since a failed download needs
                    // `can_resume` for that.
                    item.can_resume = false;
                    logger.warn("[browser] 下载 {} 失败: {}", item.id, *item.error);
                    break;
                case platform::DownloadEnd::Kind::Cancelled:
                    item.state = DownloadState::Cancelled;
                    break;
            }
        },
        true);
    // Done for every kind of end, and after the change, so a late event with the same engine id
    // can't alter a finished record.
    records_.with_record(*id, [](DownloadRecord& record) { return std::exchange(record.engine_id, std::nullopt); });
}

// Checks the action against a copy of the record and then passes the id on, so the state may have
// moved by the time `transfers_` acts.
Status Downloads::control(uint64_t id, Action action) {
    const auto item = TRY(records_.find(id));
    switch (action) {
        case Action::Pause:
            if (item.state != DownloadState::Downloading) return invalid_input("{}", wrong_state_text);
            return transfers_.pause(id);
        case Action::Resume:
            // Resuming is for paused downloads and for failed ones that kept `can_resume`.
            if (item.state != DownloadState::Paused && !(item.state == DownloadState::Failed && item.can_resume))
                return invalid_input("{}", wrong_state_text);
            return transfers_.resume(id);
        case Action::Cancel:
            if (!is_unfinished(item)) return invalid_input("{}", wrong_state_text);
            transfers_.cancel(id);
            return {};
    }
    // Reached only with a value outside the enum, since each case returns.
    return {};
}

Status Downloads::open(uint64_t id) {
    return open_download(TRY(records_.find(id)), uses_.desktop.opener);
}

Status Downloads::reveal(uint64_t id) {
    return reveal_download(TRY(records_.find(id)), uses_.desktop.opener);
}

bool Downloads::has_unfinished(TabId tab) {
    return !records_.unfinished([&](const DownloadItem& item) { return item.tab_id == tab; }).empty();
}

void Downloads::interrupt_tab(TabId tab, const std::string& reason) {
    interrupt_each(records_.unfinished([&](const DownloadItem& item) { return item.tab_id == tab; }), reason);
}

void Downloads::interrupt_env(const std::string& env) {
    interrupt_each(records_.unfinished([&](const DownloadItem& item) { return item.env == env; }),
                   std::string(env_closed_text));
}

// A download whose dialog is still open has no record yet and is not among these.
void Downloads::stop() {
    interrupt_each(records_.unfinished([](const DownloadItem&) { return true; }), std::string(program_closed_text));
}

// The ids were gathered beforehand, so one of these downloads may have ended by the time its turn
// comes.
void Downloads::interrupt_each(const std::vector<uint64_t>& ids, const std::string& reason) {
    for (const auto id : ids) transfers_.interrupt(id, reason);
}

}  // namespace tavik::browser
