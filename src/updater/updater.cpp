/*
 * Runs the update from check to install and keeps one snapshot of it for the pages and the tray.
 * check, start, pause, cancel and install do their work under operation_mutex_, so they run one at
 * a time. state_mutex_ guards the snapshot, the release, the package and the stop handles for
 * short moments, and is taken after the operation lock. Downloads run on the pool, and slot_mutex_
 * is how cancel and the destructor wait until no task is writing.
 */
#include "updater/updater.h"

#include "base/log.h"
#include "base/text.h"
#include "updater/download_task.h"

namespace tavik::updater {

namespace {

constexpr Logger logger{"tavik_lib::updater"};

constexpr std::string_view manifest_file = "latest.json";
constexpr size_t max_manifest_bytes = 1 << 20;
constexpr size_t max_meta_bytes = 1 << 16;

bool is_one_of_phases(UpdatePhase phase, std::initializer_list<UpdatePhase> phases) {
    return std::find(phases.begin(), phases.end(), phase) != phases.end();
}

}  // namespace

// Removes only the files directly in the folder, not those in sub-folders, and ignores failures to
// remove one. keep is matched on the path as written, so its entries must be built from the same
// folder value.
void clear_cache_folder(const fs::path& folder, const std::vector<fs::path>& keep) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.is_regular_file(ignored) && std::find(keep.begin(), keep.end(), entry.path()) == keep.end()) {
            fs::remove(entry.path(), ignored);
        }
    }
}

Updater::Updater(UpdaterOptions options, const net::HttpClient& http, const Clock& clock, TaskPool& pool,
                 const Events& events)
    : options_(std::move(options)), http_(http), clock_(clock), pool_(pool), events_(events) {}

Updater::~Updater() {
    {
        const std::lock_guard lock(state_mutex_);
        stop_->request_stop();
    }
    // A running task ends at its stop, and leaves the partial file for the next run.
    const std::lock_guard slot(slot_mutex_);
}

Snapshot Updater::state() const {
    const std::lock_guard lock(state_mutex_);
    return snapshot_;
}

// Call it without state_mutex_: a listener that reads state() would otherwise block on the same
// thread.
void Updater::announce(const Snapshot& snapshot) {
    events_.emit("updater://state", snapshot);
    changed.emit(snapshot);
}

// change runs under the state lock and must not call state() or edit itself. The copy is taken
// before unlocking, so what is announced is the result of this very change.
void Updater::edit(const std::function<void(Snapshot&)>& change) {
    std::unique_lock lock(state_mutex_);
    change(snapshot_);
    const auto copy = snapshot_;
    lock.unlock();
    announce(copy);
}

// Asks the endpoints in order and takes the first readable manifest as the answer, even when it
// offers nothing newer, which gives a null release. An error carries only the last failure.
Result<SharedRelease> Updater::fetch_release(std::stop_token stop) const {
    if (options_.endpoints.empty()) return custom_error("初始化更新检查失败：没有配置更新地址");
    std::string last_failure;
    for (const auto& endpoint : options_.endpoints) {
        const auto url = fmt::format("{}/{}", strip_end(endpoint.base_url, "/"), manifest_file);
        const auto response = http_.send({.url = url,
                                          .headers = {{"Accept", "application/json"}},
                                          .timeout = options_.check_timeout,
                                          .stop = stop,
                                          .max_body_bytes = max_manifest_bytes});
        if (!response) {
            last_failure = fmt::format("{}：{}", endpoint.label, unanswered_text(response.error()));
        } else if (!response->ok()) {
            last_failure =
                fmt::format("{}：{}", endpoint.label,
                            http_error_text(response->status, response->body, SecretsQuoter(link_secrets(url))));
        } else if (const auto manifest = parse_json(response->body); !manifest) {
            last_failure = fmt::format("{}：更新清单不是 JSON：{}", endpoint.label, manifest.error().text);
        } else if (auto release = read_manifest(*manifest, options_.running_version, options_.platform); !release) {
            last_failure = fmt::format("{}：{}", endpoint.label, release.error().text);
        } else {
            if (!*release) return SharedRelease();
            return std::make_shared<const Release>(std::move(**release));
        }
        logger.warn("[updater] 检查更新失败：{}", last_failure);
        if (stop.stop_requested()) break;
    }
    return custom_error("检查更新失败：{}", last_failure);
}

Result<Snapshot> Updater::check(bool auto_download, std::stop_token stop) {
    std::unique_lock operation(operation_mutex_);
    const auto before = state();
    // A download or package in hand is not disturbed: the caller gets the present state and no
    // request is sent.
    if (is_one_of_phases(before.phase, {UpdatePhase::Downloading, UpdatePhase::Paused, UpdatePhase::Verifying,
                                        UpdatePhase::Ready, UpdatePhase::Installing})) {
        return before;
    }
    edit([](Snapshot& snapshot) { snapshot.phase = UpdatePhase::Checking; });

    const auto found = fetch_release(stop);
    const auto checked_at = clock_.unix_millis();
    if (!found) {
        edit([&](Snapshot& snapshot) {
            // Back to the phase from before, with release_ untouched, so a failed check doesn't
            // take away an update found earlier.
            snapshot.phase = before.phase;
            snapshot.checked_at = checked_at;
            snapshot.check_error = found.error().text;
        });
        return tl::unexpected(found.error());
    }
    const auto mark_checked = [&](Snapshot& snapshot) {
        snapshot.checked_at = checked_at;
        snapshot.check_error = std::nullopt;
    };
    const auto& release = *found;
    if (!release) {
        {
            const std::lock_guard lock(state_mutex_);
            release_ = nullptr;
            package_ = std::nullopt;
        }
        edit([&](Snapshot& snapshot) {
            snapshot = Snapshot();
            mark_checked(snapshot);
        });
        return state();
    }
    const bool same = before.version == release->version;
    {
        const std::lock_guard lock(state_mutex_);
        release_ = release;
    }
    edit([&](Snapshot& snapshot) {
        // The same version keeps its counters, source and failures, so a later start can begin at
        // the same source; another version begins from an empty snapshot.
        if (!same) snapshot = Snapshot();
        mark_checked(snapshot);
        snapshot.version = release->version;
        snapshot.body = release->body;
        snapshot.phase = same && before.phase == UpdatePhase::Error ? UpdatePhase::Error : UpdatePhase::Available;
    });
    reuse_earlier_download(*release);
    // start takes operation_mutex_ itself and would block here if it were still held.
    operation.unlock();
    if (auto_download && state().phase != UpdatePhase::Ready) return start();
    return state();
}

void Updater::reuse_earlier_download(const Release& release) {
    const auto& folder = options_.cache_folder;
    const auto meta = read_file(folder / package_meta_file, max_meta_bytes).and_then(parse_record<PackageMeta>);
    // Version and signature must both match: a release published again under the same number with
    // another signature is not served from the old file.
    if (!meta || meta->version != release.version || meta->signature != release.signature ||
        names_no_file(meta->file)) {
        return;
    }
    const auto package = folder / meta->file;
    if (!is_file(package)) return;
    // The meta file only says what was downloaded, so the package itself is checked again.
    const auto verified = check_package(options_, package, release.signature);
    if (!verified) {
        logger.warn("[updater] 上次下载的更新包校验不过，丢弃：{}", verified.error().text);
        return clear_cache_folder(folder);
    }
    logger.info("[updater] 复用上次下载好的 {}：{}", release.version, package);
    std::error_code unreadable;
    const auto size = fs::file_size(package, unreadable);
    {
        const std::lock_guard lock(state_mutex_);
        package_ = package;
    }
    edit([&](Snapshot& snapshot) {
        snapshot.phase = UpdatePhase::Ready;
        snapshot.downloaded = snapshot.total = unreadable ? 0 : size;
        snapshot.error = std::nullopt;
        snapshot.restored = true;
    });
}

Result<Snapshot> Updater::start() {
    const std::lock_guard operation(operation_mutex_);
    return start_locked();
}

// The caller must hold operation_mutex_. Starting also serves to resume from Paused and to retry
// from Error; with a download running or a package ready it changes nothing and returns the state.
Result<Snapshot> Updater::start_locked() {
    std::unique_lock lock(state_mutex_);
    if (is_one_of_phases(snapshot_.phase, {UpdatePhase::Downloading, UpdatePhase::Verifying, UpdatePhase::Ready,
                                           UpdatePhase::Installing})) {
        return snapshot_;
    }
    if (!release_) return custom_error("还没有检查到新版本");
    const auto release = release_;
    const auto start = snapshot_.source_index;
    // Numbers each start, so that a late change can tell whether the snapshot still belongs to its
    // own download.
    const auto generation = ++generation_;
    // A stop request can't be taken back, so each download gets its own stop source and reason.
    // The task holds them by shared pointer, and the next start can't replace them under it.
    stop_reason_ = std::make_shared<std::atomic<StopReason>>(StopReason::Run);
    stop_ = std::make_shared<std::stop_source>();
    auto reason = stop_reason_;
    auto stop = stop_;
    snapshot_.phase = UpdatePhase::Downloading;
    snapshot_.speed = 0;
    snapshot_.error = std::nullopt;
    snapshot_.notice = std::nullopt;
    snapshot_.failures.clear();
    snapshot_.restored = false;
    const auto copy = snapshot_;
    lock.unlock();
    // Announced before the task exists, so Downloading is seen ahead of anything the task reports.
    announce(copy);
    if (pool_.spawn(
            [=, this](std::stop_token exit) { run_download(release, generation, reason, stop, start, exit); })) {
        return state();
    }
    // The program is ending: no task will take the download, so nothing may say that one runs.
    constexpr std::string_view refused = "程序正在退出，下载没有开始";
    logger.warn("[updater] {}", refused);
    lock.lock();
    if (generation_ == generation) {
        snapshot_.phase = UpdatePhase::Error;
        snapshot_.error = std::string(refused);
    }
    const auto failed = snapshot_;
    lock.unlock();
    announce(failed);
    return custom_error("{}", refused);
}

Snapshot Updater::pause() {
    const std::lock_guard operation(operation_mutex_);
    const std::lock_guard lock(state_mutex_);
    if (snapshot_.phase == UpdatePhase::Downloading) {
        // The reason is stored before the stop, so whoever sees the stop finds the reason set. The
        // returned snapshot can still say Downloading, as this only asks for the stop.
        stop_reason_->store(StopReason::Pause);
        stop_->request_stop();
    }
    return snapshot_;
}

// A running download is only asked to stop, while a paused or failed one is cleaned up here. In
// other phases nothing changes.
Snapshot Updater::cancel() {
    const std::lock_guard operation(operation_mutex_);
    const auto phase = state().phase;
    if (phase == UpdatePhase::Downloading) {
        const std::lock_guard lock(state_mutex_);
        stop_reason_->store(StopReason::Cancel);
        stop_->request_stop();
    } else if (phase == UpdatePhase::Paused || phase == UpdatePhase::Error) {
        {
            // Only once no task writes there any more.
            const std::lock_guard slot(slot_mutex_);
            clear_cache_folder(options_.cache_folder);
        }
        edit([](Snapshot& snapshot) { snapshot.reset_to_available(); });
    }
    return state();
}

Status Updater::install() {
    const std::lock_guard operation(operation_mutex_);
    std::unique_lock lock(state_mutex_);
    if (snapshot_.phase != UpdatePhase::Ready) return custom_error("更新包还没下载完成");
    if (!release_ || !package_) return custom_error("找不到已下载的更新包，请重新检查更新");
    // Copies, so that the state can be read by others during the check and the install.
    const auto release = release_;
    const auto package = *package_;
    lock.unlock();
    edit([](Snapshot& snapshot) {
        snapshot.phase = UpdatePhase::Installing;
        snapshot.error = std::nullopt;
    });

    // The lambda catches the early returns of TRY, so each failure passes through the rollback
    // below.
    const auto installed = [&]() -> Status {
        // The file may have changed on disk since it became ready.
        TRY(check_package(options_, package, release->signature));
        if (!options_.install) return custom_error("安装失败：这个版本的 Tavik 不能自动安装更新");
        TRY_OR(options_.install(package, release->signature), custom_error("安装失败：{}", error.text));
        return {};
    }();
    if (installed) return {};
    logger.warn("[updater] 安装失败：{}", installed.error().text);
    edit([&](Snapshot& snapshot) {
        // Ready again, so the same package can be tried once more without a download.
        snapshot.phase = UpdatePhase::Ready;
        snapshot.error = installed.error().text;
    });
    return installed;
}

}  // namespace tavik::updater
