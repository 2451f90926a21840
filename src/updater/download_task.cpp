#include "updater/download_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>

#include "base/log.h"
#include "base/record.h"
#include "base/text.h"
#include "updater/signature.h"
#include "updater/sources.h"

namespace tavik::updater {

namespace {

constexpr Logger logger{"tavik_lib::updater"};

constexpr Duration connect_limit = 15s;
constexpr Duration silence_limit = 30s;
constexpr Duration emit_interval = 250ms;
constexpr Duration wait_between_attempts = 2s;
constexpr Duration speed_window = 3s;
constexpr Duration shortest_speed_span = 200ms;
constexpr int failures_before_giving_up = 3;
constexpr size_t max_refusal_bytes = 64 << 10;
constexpr size_t snippet_chars = 100;
constexpr mode_t package_mode = 0600;

struct Outcome {
    enum class Kind { Complete, Interrupted, Unavailable, Fatal, Stopped };
    Kind kind;
    std::string message = {};
};

/// Bytes per second over the last few seconds.
class SpeedWindow {
public:
    SpeedWindow(Duration now, uint64_t count) { samples_.push_back({now, count}); }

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
        if (span < std::chrono::duration<double>(shortest_speed_span).count() || last_count < first_count) return 0;
        return static_cast<uint64_t>(static_cast<double>(last_count - first_count) / span);
    }

private:
    std::deque<std::pair<Duration, uint64_t>> samples_;
};

uint64_t file_size_or_zero(const fs::path& path) {
    std::error_code unreadable;
    const auto size = fs::file_size(path, unreadable);
    return unreadable ? 0 : size;
}

/// One request to one source, streamed into the partial file.
class Attempt {
public:
    Attempt(const fs::path& part, uint64_t max_bytes, TaskState& state, const Clock& clock, std::stop_token stop)
        : part_(part), max_bytes_(max_bytes), state_(state), clock_(clock), stop_(std::move(stop)) {}

    Outcome run(const net::HttpClient& http, const std::string& url) {
        link_ = SecretsQuoter(link_secrets(url));
        const auto start_size = file_size_or_zero(part_);
        net::HttpRequest request{.url = url,
                                 .headers = {{"Accept", "application/octet-stream"}},
                                 .timeout = std::nullopt,
                                 .connect_timeout = connect_limit,
                                 .idle_timeout = silence_limit,
                                 .stop = stop_,
                                 .max_body_bytes = max_refusal_bytes,
                                 .sink = [&](const net::HttpResponse& head) { return open_for(head, start_size); }};
        if (start_size > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", start_size));
        auto result = http.send(request);
        close();
        if (stop_.stop_requested()) return {Outcome::Kind::Stopped};
        if (mismatched_range_) return forget_part();
        if (oversized_) {
            unlink(part_.c_str());
            count_ = 0;
            return {Outcome::Kind::Unavailable,
                    fmt::format("更新包超过 {} 的上限，已放弃这个下载源", size_text(max_bytes_))};
        }
        if (!result) return judge_break(result.error());
        return judge(*result);
    }

    /// The size of the partial file when the attempt ended.
    uint64_t count() const { return count_; }
    /// Whether the partial file was thrown away as not matching the server's.
    bool discarded_part() const { return discarded_; }

private:
    Result<net::BodyWriter> open_for(const net::HttpResponse& head, uint64_t start_size) {
        if (head.status != 200 && head.status != 206) return net::BodyWriter();
        int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
        if (head.status == 206) {
            // A range that starts elsewhere would put the bytes in the wrong place.
            const auto range = net::parse_content_range(head.header("content-range").value_or(""));
            if (!range || range->start != start_size) {
                mismatched_range_ = true;
                return cancelled();
            }
            start_ = start_size;
            flags |= O_APPEND;
        } else {
            flags |= O_TRUNC;
        }
        const auto length = parse_number<uint64_t>(head.header("content-length").value_or(""));
        if (length && *length > max_bytes_ - std::min(start_, max_bytes_)) return too_large();
        file_ = TRY_OR(open_file(part_, flags, package_mode), fatal("无法写入更新包：{}", error.text));
        opened_ = true;
        count_ = start_;
        total_ = length ? *length + start_ : 0;
        state_.edit([&](Snapshot& snapshot) {
            snapshot.downloaded = start_;
            snapshot.total = total_;
        });
        const auto now = clock_.uptime();
        speed_.emplace(now, start_);
        last_emit_ = now;
        return [this](std::string_view bytes) { return write(bytes); };
    }

    Status write(std::string_view bytes) {
        // A mirror that sends no length, or more than it said, must not fill the disk.
        if (count_ > max_bytes_ || bytes.size() > max_bytes_ - count_) return too_large();
        TRY_OR(write_all(file_, bytes), fatal("写入更新包失败（磁盘空间不足？）：{}", error.text));
        count_ += bytes.size();
        const auto now = clock_.uptime();
        speed_->add(now, count_);
        if (now - last_emit_ >= emit_interval) {
            last_emit_ = now;
            state_.edit([&](Snapshot& snapshot) {
                snapshot.downloaded = count_;
                snapshot.speed = speed_->speed();
            });
        }
        return {};
    }

    template <class... Args>
    Failure fatal(fmt::format_string<Args...> format, Args&&... args) {
        fatal_ = fmt::format(format, std::forward<Args>(args)...);
        return custom_error("{}", *fatal_);
    }

    Failure too_large() {
        oversized_ = true;
        return cancelled();
    }

    /// Not synced: a package torn by a crash fails its signature check when a later run would take it over.
    void close() { file_ = UniqueFd(); }

    Outcome forget_part() {
        unlink(part_.c_str());
        count_ = 0;
        discarded_ = true;
        return {Outcome::Kind::Interrupted, "本地断点和服务器文件对不上，已清掉重下"};
    }

    Outcome judge_break(const net::HttpError& error) {
        if (fatal_) return {Outcome::Kind::Fatal, *fatal_};
        if (!opened_) {
            if (error.partial) return judge(*error.partial);
            return {Outcome::Kind::Interrupted, fmt::format("连接失败：{}", error.text)};
        }
        if (error.kind == net::HttpError::Kind::Timeout) {
            return {Outcome::Kind::Interrupted, fmt::format("超过 {} 秒没收到数据", silence_limit / 1s)};
        }
        return {Outcome::Kind::Interrupted, error.text};
    }

    Outcome judge(const net::HttpResponse& response) {
        if (response.status == 416) return forget_part();
        if (is_one_of(response.status, std::array{403, 404, 410})) {
            return {Outcome::Kind::Unavailable, http_error_text(response.status, response.body, link_)};
        }
        if (!opened_) return {Outcome::Kind::Interrupted, http_error_text(response.status, response.body, link_)};
        if (total_ > 0 && total_ != count_) {
            return {Outcome::Kind::Interrupted, fmt::format("下载不完整（{} / {} 字节）", count_, total_)};
        }
        state_.edit([&](Snapshot& snapshot) { snapshot.downloaded = snapshot.total = count_; });
        return {Outcome::Kind::Complete};
    }

    const fs::path& part_;
    const uint64_t max_bytes_;
    TaskState& state_;
    const Clock& clock_;
    const std::stop_token stop_;

    SecretsQuoter link_;
    UniqueFd file_;
    bool opened_ = false;
    bool mismatched_range_ = false;
    bool oversized_ = false;
    bool discarded_ = false;
    std::optional<std::string> fatal_;
    uint64_t start_ = 0;
    uint64_t count_ = 0;
    uint64_t total_ = 0;
    std::optional<SpeedWindow> speed_;
    Duration last_emit_{};
};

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
          part_(folder_ / (name_ + ".part")),
          final_(folder_ / name_) {}

    void run(std::optional<uint64_t> start) {
        if (const auto made = create_folders(folder_); !made) {
            return fail(fmt::format("无法创建更新包缓存目录：{}", made.error().text));
        }
        clear_cache_folder(folder_, part_);
        std::optional<std::string> given_up;
        for (const auto& source : attempt_order(download_sources(release_, options_.endpoints), start)) {
            const auto kept = file_size_or_zero(part_);
            state_.edit([&](Snapshot& snapshot) {
                snapshot.source = source.label;
                snapshot.source_index = source.ordinal;
                if (given_up) {
                    snapshot.notice = fmt::format("{} 连接中断，已切换到 {} 继续下载（已保留 {}）", *given_up,
                                                  source.label, size_text(kept));
                }
            });
            const auto outcome = try_source(source);
            if (outcome.kind == Outcome::Kind::Complete) return store_package();
            if (outcome.kind == Outcome::Kind::Stopped) return stopped();
            if (outcome.kind == Outcome::Kind::Fatal) return fail(outcome.message);
            failures_.push_back({source.label, outcome.message});
            given_up = source.label;
        }
        fail("所有下载源都失败了");
    }

private:
    /// Attempts until the source delivers the whole package or is given up. An attempt makes progress only when it
    /// takes the file past the largest size that this source has reached: a server that ignores the range and breaks
    /// off at the same place would otherwise be retried for ever.
    Outcome try_source(const DownloadSource& source) {
        uint64_t furthest = file_size_or_zero(part_);
        int failures = 0;
        for (;;) {
            Attempt attempt(part_, options_.max_package_bytes, state_, clock_, stop_);
            auto outcome = attempt.run(http_, source.url);
            if (outcome.kind == Outcome::Kind::Unavailable) {
                logger.warn("[updater] {} 不可用：{}", source.label, outcome.message);
                return outcome;
            }
            if (outcome.kind != Outcome::Kind::Interrupted) return outcome;
            logger.warn("[updater] {} 下载中断：{}", source.label, outcome.message);
            if (attempt.discarded_part()) furthest = 0;
            if (attempt.count() > furthest) {
                furthest = attempt.count();
                failures = 0;
            } else if (++failures >= failures_before_giving_up) {
                return outcome;
            }
            if (!options_.pause(wait_between_attempts, stop_)) return {Outcome::Kind::Stopped};
        }
    }

    void store_package() {
        state_.edit([](Snapshot& snapshot) {
            snapshot.phase = UpdatePhase::Verifying;
            snapshot.speed = 0;
        });
        const auto verified = check_package(options_, part_, release_.signature);
        if (!verified) {
            unlink(part_.c_str());
            state_.edit([](Snapshot& snapshot) { snapshot.downloaded = snapshot.total = 0; });
            return fail(fmt::format("更新包签名校验失败，已删除，请重新下载：{}", verified.error().text));
        }
        if (::rename(part_.c_str(), final_.c_str()) != 0) {
            return fail(fmt::format("保存更新包失败：{}", os_error(errno).value().text));
        }
        const PackageMeta meta{release_.version, release_.signature, name_};
        (void)write_file_atomically(folder_ / package_meta_file, dump_record(meta));
        const auto size = file_size_or_zero(final_);
        logger.info("[updater] {} 下载完成并已验签（{}）", release_.version, size_text(size));
        state_.edit(
            [&](Snapshot& snapshot) {
                snapshot.phase = UpdatePhase::Ready;
                snapshot.downloaded = snapshot.total = size;
                snapshot.speed = 0;
                snapshot.notice = std::nullopt;
            },
            final_);
    }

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
    const fs::path part_;
    const fs::path final_;
    std::vector<SourceFailure> failures_;
};

}  // namespace

bool TaskState::edit(const std::function<void(Snapshot&)>& change, const std::optional<fs::path>& package) {
    std::unique_lock lock(updater_.state_mutex_);
    if (updater_.generation_ != generation_) return false;
    change(updater_.snapshot_);
    if (package) updater_.package_ = package;
    const auto copy = updater_.snapshot_;
    lock.unlock();
    updater_.announce(copy);
    return true;
}

std::string http_error_text(int status, std::string_view body, const Quoter& quoter) {
    std::string snippet;
    for (auto line : split(body, "\n")) {
        line = trim(line);
        if (line.empty()) continue;
        if (!line.starts_with('<')) {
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

std::string size_text(uint64_t bytes) {
    return fmt::format("{:.1f} MB", megabytes(bytes));
}

void Updater::run_download(SharedRelease release, uint64_t generation, std::shared_ptr<std::atomic<StopReason>> reason,
                           std::shared_ptr<std::stop_source> stop, std::optional<uint64_t> start,
                           std::stop_token exit) {
    const std::lock_guard slot(slot_mutex_);
    TaskState state(*this, generation);
    const EitherStop either(stop->get_token(), std::move(exit));
    DownloadRun(options_, http_, clock_, *release, state, *reason, either.token()).run(start);
}

}  // namespace tavik::updater
