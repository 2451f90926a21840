/*
 * Downloads a release's package from one of several sources, verifies its signature and reports
 * each stage into the updater's snapshot. Updater::run_download runs one DownloadRun at a time; it
 * hands the sources to net::Downloader, whose callbacks feed ProgressReport, the log and the list
 * of failures. Every change to the snapshot goes through TaskState::edit, which drops it when a
 * newer task has taken over. A run ends in one of three ways: a verified package, a stop whose
 * StopReason decides what is kept, or an error with the failures collected so far. The remaining
 * functions word errors and sizes and check signatures.
 */
#include "updater/download_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>

#include "base/log.h"
#include "base/record.h"
#include "base/text.h"
#include "net/download.h"
#include "updater/signature.h"
#include "updater/sources.h"

namespace tavik::updater {

namespace {

constexpr Logger logger{"tavik_lib::updater"};

constexpr Duration connect_limit = 15s;
constexpr Duration silence_limit = 30s;
constexpr Duration emit_interval = 250ms;
constexpr Duration speed_window = 3s;
constexpr Duration shortest_speed_span = 200ms;
/// Setbacks in a row that bring no new byte, after which a source is given up.
constexpr int fruitless_attempts_per_source = 3;
constexpr Duration retry_wait = 2s;
constexpr size_t snippet_chars = 100;

/// Bytes per second over the last few seconds.
class SpeedWindow {
public:
    // Starts with one sample, so samples_ is never empty and front() and back() are valid in
    // speed().
    SpeedWindow(Duration now, uint64_t count) { samples_.push_back({now, count}); }

    // Drops old samples until the window spans at most 3 s, but keeps two so that a speed can
    // still be worked out after a long gap. With samples at 0, 1, 2 and 3.5 s the first is
    // dropped, which leaves a span of 2.5 s.
    void add(Duration now, uint64_t count) {
        samples_.push_back({now, count});
        while (samples_.size() > 2 && samples_.back().first - samples_.front().first > speed_window) {
            samples_.pop_front();
        }
    }

    uint64_t speed() const {
        const auto& [first_time, first_count] = samples_.front();
        const auto& [last_time, last_count] = samples_.back();
        const auto span = std::chrono::duration<double>(last_time - first_time).count();
        // Under 200 ms the quotient would jump wildly, and a lone sample has a span of 0. The
        // second test keeps the unsigned subtraction below from wrapping around. From 0 to
        // 3,000,000 bytes in 1.5 s gives 2,000,000.
        if (span < std::chrono::duration<double>(shortest_speed_span).count() || last_count < first_count) return 0;
        return static_cast<uint64_t>(static_cast<double>(last_count - first_count) / span);
    }

private:
    std::deque<std::pair<Duration, uint64_t>> samples_;
};

/// Carries the downloader's progress into the state: a few times a second while bytes stream, and what that held
/// back once they pause or the attempt ends, so that the page never shows fewer bytes than are kept.
class ProgressReport {
public:
    ProgressReport(TaskState& state, const Clock& clock) : state_(state), clock_(clock) {}

    void operator()(uint64_t kept, uint64_t total) {
        const auto now = clock_.uptime();
        // Fewer bytes than before or another total also mark a new start, as when a source's
        // partial file was thrown away. Seeding the window with the bytes already kept stops a
        // resume at 40 MB from counting those 40 MB as speed.
        if (!speed_ || attempt_ended_ || kept < kept_ || total != total_) {
            // An answer's first report: the speed counts from its start.
            speed_.emplace(now, kept);
            attempt_ended_ = false;
            total_ = total;
            kept_ = shown_ = kept;
            shown_at_ = now;
            state_.edit([&](Snapshot& snapshot) {
                snapshot.downloaded = kept;
                snapshot.total = total;
            });
            return;
        }
        kept_ = kept;
        speed_->add(now, kept);
        // With the last display at 0 ms, reports at 100 and 200 ms are only remembered, and one at
        // 260 ms is shown with all that came before it.
        if (now - shown_at_ >= emit_interval) show(now);
    }

    /// While the attempt waits for bytes.
    void tick() {
        // Shows a count that the interval held back when no further report comes to carry it, for
        // instance because the connection stalls.
        const auto now = clock_.uptime();
        if (kept_ != shown_ && now - shown_at_ >= emit_interval) show(now);
    }

    /// Once the attempt has ended.
    void end_attempt() {
        // Flushes without regard to the interval. The flag makes the next report start a fresh
        // speed window, so the pause between attempts doesn't drag the speed down.
        if (kept_ != shown_) show(clock_.uptime());
        attempt_ended_ = true;
    }

private:
    // Needs speed_ to be set. It is, because kept_ and shown_ both start at 0 and can differ only
    // after a first report has created the window.
    void show(Duration now) {
        shown_ = kept_;
        shown_at_ = now;
        state_.edit([&](Snapshot& snapshot) {
            snapshot.downloaded = kept_;
            snapshot.speed = speed_->speed();
        });
    }

    TaskState& state_;
    const Clock& clock_;
    std::optional<SpeedWindow> speed_;
    uint64_t total_ = 0;
    uint64_t kept_ = 0;
    uint64_t shown_ = 0;
    Duration shown_at_{};
    bool attempt_ended_ = false;
};

/// Why an attempt at a package source broke off: "连接失败：…" before an answer, the silence once one had begun,
/// else the client's own words.
std::string download_break_text(const net::HttpError& error) {
    // A partial answer in the error tells a stall from a failure to connect: a timeout with one
    // names the 30 s silence limit, a timeout without one is worded as a failed connection.
    const bool answered = error.partial.has_value();
    if (error.kind == net::HttpError::Kind::Timeout && answered) {
        return fmt::format("超过 {} 秒没收到数据",
                           std::chrono::duration_cast<std::chrono::seconds>(silence_limit).count());
    }
    if (answered) return error.text;
    return fmt::format("连接失败：{}", error.text);
}

/// The package download's failures as the update card shows them.
net::DownloadWords package_words() {
    return {
        .range_refused = "本地断点和服务器文件对不上，已清掉重下",
        .short_body = [](uint64_t kept,
                         uint64_t total) { return fmt::format("下载不完整（{} / {} 字节）", kept, total); },
        .cant_open = [](std::string_view error) { return fmt::format("无法写入更新包：{}", error); },
        .cant_write = [](std::string_view error) { return fmt::format("写入更新包失败（磁盘空间不足？）：{}", error); },
        .cant_name = [](std::string_view error) { return fmt::format("保存更新包失败：{}", error); },
    };
}

/// A source is tried again 2 s after every setback, for as long as it keeps delivering, and given up at once when it
/// says that it has no such file.
net::Retries package_retries() {
    return {.limit = fruitless_attempts_per_source,
            .forgive_progress = true,
            .wait = retry_wait,
            .ask_again = [](int status) {
                // A 503 therefore counts as worth another request, while a 404 does not.
                return !is_one_of(status, std::array{403, 404, 410});
            }};
}

/// The whole of one task, from the cache folder to a verified package.
class DownloadRun {
public:
    DownloadRun(const UpdaterOptions& options, const net::HttpClient& http, const Clock& clock, const Release& release,
                TaskState& state, const std::atomic<StopReason>& reason, std::stop_token stop)
        : options_(options),
          http_(http),
          clock_(clock),
          release_(release),
          state_(state),
          reason_(reason),
          stop_(std::move(stop)),
          folder_(options.cache_folder),
          name_(package_file_name(release.download_url)),
          final_(folder_ / name_),
          part_(final_.native() + ".part"),
          part_meta_(final_.native() + ".part.meta") {}

    // Works through the steps in order: folder, sources, download, then the stop check before the
    // result is judged. The start value goes to attempt_order, which decides the order in which
    // sources are tried.
    void run(std::optional<uint64_t> start) {
        if (const auto made = create_folders(folder_); !made) {
            return fail(fmt::format("无法创建更新包缓存目录：{}", made.error().text));
        }
        // Leaves just the partial download and its meta file, so an interrupted download can go on
        // while an older package is cleared away.
        clear_cache_folder(folder_, {part_, part_meta_});
        const auto sources = attempt_order(download_sources(release_, options_.endpoints), start);
        std::vector<SecretsQuoter> quoters;
        std::vector<net::Mirror> mirrors;
        quoters.reserve(sources.size());
        // All quoters are built before the first is handed to a mirror, so the vector no longer
        // grows and moves them.
        for (const auto& source : sources) quoters.emplace_back(link_secrets(source.url));
        for (size_t index = 0; index < sources.size(); ++index) {
            mirrors.push_back(
                {sources[index].label,
                 [url = sources[index].url]() -> Result<net::HttpRequest> {
                     return net::HttpRequest{.url = url, .headers = {{"Accept", "application/octet-stream"}}};
                 },
                 quoters[index]});
        }
        ProgressReport progress(state_, clock_);
        // Label of the source given up last. It stays empty for the first source, which is why the
        // notice about switching appears only after a real change.
        std::optional<std::string> given_up;
        const auto whole =
            net::Downloader(http_, options_.pause)
                .download_mirrored({
                    .mirrors = std::move(mirrors),
                    .dest = final_,
                    .stop = stop_,
                    .tuning = {.max_bytes = options_.max_package_bytes,
                               .retries = package_retries(),
                               .connect_timeout = connect_limit,
                               .idle_timeout = silence_limit,
                               .clock = &clock_,
                               .progress = std::ref(progress),
                               .waiting = [&] { progress.tick(); },
                               .describe_refusal =
                                   [&](const net::HttpResponse& response) {
                                       return http_error_text(response.status, response.body,
                                                              SecretsQuoter(link_secrets(response_url_)));
                                   },
                               .describe_break = download_break_text,
                               .too_large_text = fmt::format("更新包超过 {} 的上限，已放弃这个下载源",
                                                             size_text(options_.max_package_bytes)),
                               .words = package_words()},
                    .on_mirror =
                        [&](size_t index, uint64_t kept) {
                            const auto& source = sources[index];
                            // Remembered for describe_refusal, which masks the secrets of the link
                            // being asked when it quotes the server's answer.
                            response_url_ = source.url;
                            state_.edit([&](Snapshot& snapshot) {
                                snapshot.source = source.label;
                                snapshot.source_index = source.ordinal;
                                if (given_up) {
                                    snapshot.notice = fmt::format("{} 连接中断，已切换到 {} 继续下载（已保留 {}）",
                                                                  *given_up, source.label, size_text(kept));
                                }
                            });
                        },
                    .on_setback =
                        [&](size_t index, const std::string& setback) {
                            // Shows the bytes held back before the wait for the next attempt
                            // begins.
                            progress.end_attempt();
                            logger.warn("[updater] {} 下载中断：{}", sources[index].label, setback);
                        },
                    .on_give_up =
                        [&](size_t index, const std::string& failure) {
                            logger.warn("[updater] {} 不可用：{}", sources[index].label, failure);
                            failures_.push_back({sources[index].label, failure});
                            given_up = sources[index].label;
                        },
                });
        // Asked before the result, since a stopped download may come back as a failure and would
        // be shown as an error. A stop also wins over a download that has just finished.
        if (stop_.stop_requested()) return stopped();
        // A source that wasn't given up ended the task: its failure is the part's own file, which no source mends.
        if (!whole) return fail(failures_.size() < sources.size() ? whole.error().text : "所有下载源都失败了");
        store_package(*whole);
    }

private:
    void store_package(uint64_t size) {
        // The size is known now, so both counters are set to it and the page shows a full bar
        // during the check.
        state_.edit([&](Snapshot& snapshot) {
            snapshot.phase = UpdatePhase::Verifying;
            snapshot.downloaded = snapshot.total = size;
            snapshot.speed = 0;
        });
        // Until its signature holds, the file is no package: nothing takes it over without the meta file.
        const auto verified = check_package(options_, final_, release_.signature);
        // The counters go back to 0 together with the deleted file, because nothing of this
        // download is left to resume.
        if (!verified) {
            unlink(final_.c_str());
            state_.edit([](Snapshot& snapshot) { snapshot.downloaded = snapshot.total = 0; });
            return fail(fmt::format("更新包签名校验失败，已删除，请重新下载：{}", verified.error().text));
        }
        // Written only after the signature holds, since this file is what lets a later run take
        // the package over. A failed write is passed over: the current run gets the path through
        // the edit below.
        const PackageMeta meta{release_.version, release_.signature, name_};
        (void)write_file_atomically(folder_ / package_meta_file, dump_record(meta));
        logger.info("[updater] {} 下载完成并已验签（{}）", release_.version, size_text(size));
        // The phase and the package path change in the same edit, under one lock, so Ready is
        // never set without its package.
        state_.edit(
            [&](Snapshot& snapshot) {
                snapshot.phase = UpdatePhase::Ready;
                snapshot.downloaded = snapshot.total = size;
                snapshot.speed = 0;
                snapshot.notice = std::nullopt;
            },
            final_);
    }

    // Follows the reason stored by whoever asked for the stop. Cancel empties the cache folder,
    // this time without sparing the partial files; Pause keeps them and only changes the phase.
    void stopped() {
        switch (reason_.load()) {
            case StopReason::Cancel:
                clear_cache_folder(folder_);
                state_.edit([](Snapshot& snapshot) { snapshot.reset_to_available(); });
                return;
            case StopReason::Pause:
                state_.edit([](Snapshot& snapshot) {
                    snapshot.phase = UpdatePhase::Paused;
                    snapshot.speed = 0;
                });
                return;
            case StopReason::Run:
                // The program is ending: the partial file stays for the next run.
                return;
        }
    }

    // Leaves downloaded and total as they are, since the kept bytes may still serve the next
    // attempt. The failures let the page list what went wrong at each source that was given up.
    void fail(const std::string& message) {
        logger.warn("[updater] 下载失败：{}", message);
        state_.edit([&](Snapshot& snapshot) {
            snapshot.phase = UpdatePhase::Error;
            snapshot.speed = 0;
            snapshot.notice = std::nullopt;
            snapshot.error = message;
            snapshot.failures = failures_;
        });
    }

    const UpdaterOptions& options_;
    const net::HttpClient& http_;
    const Clock& clock_;
    const Release& release_;
    TaskState& state_;
    const std::atomic<StopReason>& reason_;
    const std::stop_token stop_;
    const fs::path folder_;
    const std::string name_;
    const fs::path final_;
    /// The downloader's side files, which a later run continues.
    const fs::path part_;
    const fs::path part_meta_;
    std::string response_url_;
    std::vector<SourceFailure> failures_;
};

}  // namespace

// Compares generations and applies the change under the same lock, so no newer task can slip in
// between. The change runs while that lock is held and should be brief.
bool TaskState::edit(const std::function<void(Snapshot&)>& change, const std::optional<fs::path>& package) {
    std::unique_lock lock(updater_.state_mutex_);
    if (updater_.generation_ != generation_) return false;
    change(updater_.snapshot_);
    if (package) updater_.package_ = package;
    // The copy is taken under the lock and announced after its release, so listeners get a
    // consistent state and don't hold up other users of the mutex.
    const auto copy = updater_.snapshot_;
    lock.unlock();
    updater_.announce(copy);
    return true;
}

// Only the first line that isn't blank is looked at. If it starts with "<", as in an HTML error
// page, the loop ends without a snippet and the status stands alone.
std::string http_error_text(int status, std::string_view body, const Quoter& quoter) {
    std::string snippet;
    for (auto line : split(body, "\n")) {
        line = trim(line);
        if (line.empty()) continue;
        if (!line.starts_with('<')) {
            // Strips a leading session tag: "[session-7] quota exceeded" is quoted as "quota
            // exceeded". Without a closing "] " the line stays whole.
            if (line.starts_with("[session-")) {
                if (const auto end = line.find("] "); end != std::string_view::npos) line.remove_prefix(end + 2);
            }
            snippet = quoter.quote(line, snippet_chars, "");
        }
        break;
    }
    if (snippet.empty()) return fmt::format("HTTP {}", net::status_text(status));
    return fmt::format("HTTP {}：{}", net::status_text(status), snippet);
}

Status check_package(const UpdaterOptions& options, const fs::path& package, std::string_view signature) {
    if (options.public_key.empty()) return custom_error("{}", missing_key_text);
    return verify_package_file(package, signature, options.public_key);
}

// Connect and Exchange share one text because the user can do the same about both: check network
// and proxy. The remaining kinds are treated as an incomplete answer.
std::string unanswered_text(const net::HttpError& error) {
    switch (error.kind) {
        case net::HttpError::Kind::Timeout:
            return fmt::format("服务器迟迟没有回应，请检查网络或代理后再试（{}）", error.text);
        case net::HttpError::Kind::Connect:
        case net::HttpError::Kind::Exchange:
            return fmt::format("连不上服务器，请检查网络连接和代理设置后再试（{}）", error.text);
        default:
            return fmt::format("服务器的回应不完整，请稍后再试（{}）", error.text);
    }
}

std::string size_text(uint64_t bytes) {
    return fmt::format("{:.1f} MB", megabytes(bytes));
}

// The shared pointers are taken by value and so keep the release, the reason and the stop source
// alive while DownloadRun refers to them.
void Updater::run_download(SharedRelease release, uint64_t generation, std::shared_ptr<std::atomic<StopReason>> reason,
                           std::shared_ptr<std::stop_source> stop, std::optional<uint64_t> start,
                           std::stop_token exit) {
    // Makes a new task wait until the one before it has left the cache folder, as both would work
    // on the same files.
    const std::lock_guard slot(slot_mutex_);
    TaskState state(*this, generation);
    // Joins the task's own stop with the program's exit, so the download watches a single token.
    const EitherStop either(stop->get_token(), std::move(exit));
    DownloadRun(options_, http_, clock_, *release, state, *reason, either.token()).run(start);
}

}  // namespace tavik::updater
