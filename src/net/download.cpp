#include "net/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/log.h"
#include "base/record.h"
#include "base/scope_exit.h"
#include "base/text.h"

namespace tavik::net {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::executor::builtin::download_util"};

constexpr Duration wait_after_break = 300ms;
constexpr Duration wait_after_busy = 2s;
constexpr size_t max_refusal_bytes = 1 << 20;
constexpr size_t max_meta_bytes = 1 << 16;
constexpr size_t excerpt_chars = 300;
constexpr mode_t ordinary_file_mode = 0666;
constexpr uint64_t writeback_step = 8 << 20;

struct PartMeta {
    std::optional<std::string> etag;
    std::optional<uint64_t> total;
    /// The label of the source that the tag is from.
    std::optional<std::string> source;
};
TAVIK_RECORD(PartMeta, etag, total, source)

template <class T>
bool contradict(const std::optional<T>& a, const std::optional<T>& b) {
    return a && b && *a != *b;
}

/// The two side files of an unfinished download.
class PartFile {
public:
    explicit PartFile(const fs::path& dest)
        : dest_(dest), data_path_(dest.native() + ".part"), meta_path_(dest.native() + ".part.meta") {
        std::error_code unreadable;
        if (is_regular_file(symlink_status(data_path_, unreadable))) size_ = file_size(data_path_, unreadable);
        if (unreadable) size_ = 0;
        meta_ = read_file(meta_path_, max_meta_bytes).and_then(parse_record<PartMeta>).value_or(PartMeta());
        // Without a tag or a whole size nothing would show that a later answer continues these bytes.
        if (size_ > 0 && !meta_.etag && !meta_.total) discard();
    }

    uint64_t size() const { return size_; }
    const PartMeta& meta() const { return meta_; }
    /// Whether the part's own file failed, which no other source would mend.
    bool is_broken() const { return broken_; }

    /// Whether the bytes kept came from `source`, whose tag may then be asked to match.
    bool same_source(std::string_view source) const { return !meta_.source || meta_.source == source; }

    bool resume_range_valid(const HttpResponse& head, std::string_view source) const {
        const auto range = parse_content_range(head.header("content-range").value_or(""));
        if (!range || range->start != size_ || contradict(range->total, meta_.total)) return false;
        if (same_source(source)) return !contradict(head.header("etag"), meta_.etag);
        // Another mirror's tags say nothing about these bytes: the whole size must be known on both sides.
        return range->total && meta_.total;
    }

    Status resume(const HttpResponse& head, std::string_view source, const DownloadWords& words) {
        written_back_ = size_;
        if (!same_source(source)) {
            meta_.etag = head.header("etag");
            meta_.source = std::string(source);
            keep_meta();
        }
        return open(O_APPEND, words);
    }

    Status start_over(const HttpResponse& head, std::string_view source, const DownloadWords& words) {
        // The old bytes go first: a crash must not leave them under the new tag.
        discard();
        meta_ = {head.header("etag"), parse_number<uint64_t>(head.header("content-length").value_or("")),
                 std::string(source)};
        keep_meta();
        return open(O_CREAT | O_EXCL, words);
    }

    Status append(std::string_view bytes, const DownloadTuning& tuning) {
        if (size_ + bytes.size() > tuning.max_bytes) return too_large(tuning);
        TRY_OR(write_all(file_, bytes), broken(tuning.words.cant_write, "写文件失败", error.text));
        size_ += bytes.size();
        // Has the system write the file out while the rest arrives, so that the closing fsync has little left to do.
        if (tuning.durable && size_ - written_back_ >= writeback_step) {
            sync_file_range(file_.get(), static_cast<off_t>(written_back_), static_cast<off_t>(size_ - written_back_),
                            SYNC_FILE_RANGE_WRITE);
            written_back_ = size_;
        }
        return {};
    }

    Status finish(const DownloadTuning& tuning) {
        const auto& cant_name = tuning.words.cant_name;
        if (tuning.durable) {
            if (fsync(file_.get()) != 0) return broken(cant_name, "flush 失败", os_error(errno).value().text);
            if (::rename(data_path_.c_str(), dest_.c_str()) != 0) {
                return broken(cant_name, "重命名 .part 失败", os_error(errno).value().text);
            }
        } else {
            TRY(take_name_alone(cant_name));
        }
        unlink(meta_path_.c_str());
        return {};
    }

    static Failure too_large(const DownloadTuning& tuning) {
        if (!tuning.too_large_text.empty()) return executor_failed("{}", tuning.too_large_text);
        return executor_failed("下载超过上限 {} 字节，已中止", tuning.max_bytes);
    }

    void discard() {
        unlink(data_path_.c_str());
        unlink(meta_path_.c_str());
        size_ = 0;
        written_back_ = 0;
        meta_ = {};
    }

private:
    /// Gives the part its name without replacing a file: a rename over one has the file system write the whole part
    /// out before it returns (ext4 does, against losing it in a crash), which costs a large download seconds. An empty
    /// file there is the caller's hold on the name and goes first; anything else stays, and so does the part.
    Status take_name_alone(const std::function<std::string(std::string_view)>& cant_name) {
        struct stat there {};
        if (::lstat(dest_.c_str(), &there) == 0 && S_ISREG(there.st_mode) && there.st_size == 0)
            ::unlink(dest_.c_str());
        if (rename_unless_taken(AT_FDCWD, data_path_.c_str(), AT_FDCWD, dest_.c_str()) == 0) return {};
        if (errno == EEXIST) return executor_failed("{} 已有别的文件，下载没有覆盖它", dest_.string());
        return broken(cant_name, "重命名 .part 失败", os_error(errno).value().text);
    }

    void keep_meta() {
        if (const auto written = write_file_atomically(meta_path_, dump_record(meta_)); !written) {
            logger.warn("写下载元信息失败（跨调用续传将不可用）[{}]: {}", meta_path_, written.error().text);
        }
    }

    /// A link in the part's place could lead to a file that no check has seen.
    Status open(int flags, const DownloadWords& words) {
        file_ = TRY_OR(open_file(data_path_, O_WRONLY | O_NOFOLLOW | flags, ordinary_file_mode),
                       broken(words.cant_open, "创建临时文件失败", error.text));
        return {};
    }

    /// The caller's words for the failure, else the downloader's own step before the system's words.
    Failure broken(const std::function<std::string(std::string_view)>& words, std::string_view step,
                   const std::string& error) {
        broken_ = true;
        if (words) return executor_failed("{}", words(error));
        return executor_failed("{}: {}", step, error);
    }

    const fs::path dest_;
    const fs::path data_path_;
    const fs::path meta_path_;
    UniqueFd file_;
    uint64_t size_ = 0;
    /// Where the last writeback that `append` started ends.
    uint64_t written_back_ = 0;
    PartMeta meta_;
    bool broken_ = false;
};

/// A failure after which another attempt makes sense.
struct Setback {
    std::string text;
    Duration wait = wait_after_break;
    /// The part was dropped, so the next attempt fetches the whole file: the text says that it will.
    bool starts_over = false;
};

/// One request. It ends in nothing when the part is whole, in a setback, or in an error that voids the part.
class Attempt {
public:
    using Outcome = Result<std::optional<Setback>>;

    Attempt(PartFile& part, const Mirror& source, const DownloadTuning& tuning, bool last)
        : part_(part), label_(source.label), quoter_(source.quoter), tuning_(tuning), last_(last) {}

    Outcome run(const HttpClient& http, HttpRequest request) {
        request.timeout = std::nullopt;
        request.connect_timeout = tuning_.connect_timeout;
        request.idle_timeout = tuning_.idle_timeout;
        request.clock = tuning_.clock;
        request.on_wait = tuning_.waiting;
        request.max_body_bytes = max_refusal_bytes;
        request.sink = [this](const HttpResponse& head) { return writer_for(head); };
        if (part_.size() > 0) {
            request.headers.emplace_back("Range", fmt::format("bytes={}-", part_.size()));
            const auto& etag = part_.meta().etag;
            if (etag && part_.same_source(label_)) request.headers.emplace_back("If-Range", *etag);
        }
        const auto result = http.send(request);
        if (!result) return judge_break(result.error());
        if (result->status == 416 && part_.size() > 0) {
            return start_over(tuning_.words.range_refused.empty()
                                  ? fmt::format("{} 不认可本地断点，从头重新下载", label_)
                                  : tuning_.words.range_refused);
        }
        if (!result->ok()) return judge_refusal(*result);
        if (const auto total = part_.meta().total; total && *total != part_.size()) return short_of(*total);
        return std::nullopt;
    }

    /// Whether the attempt ended in a refusal, which says nothing against the bytes kept.
    bool refused() const { return refused_; }

private:
    Result<BodyWriter> writer_for(const HttpResponse& head) {
        if (!head.ok()) return BodyWriter();
        const bool resumes = part_.size() > 0 && head.status == 206;
        stale_ = resumes && !part_.resume_range_valid(head, label_);
        if (stale_) return cancelled();
        if (!resumes) {
            const auto length = parse_number<uint64_t>(head.header("content-length").value_or(""));
            if (length && *length > tuning_.max_bytes) {
                part_.discard();
                return PartFile::too_large(tuning_);
            }
        }
        TRY(resumes ? part_.resume(head, label_, tuning_.words) : part_.start_over(head, label_, tuning_.words));
        report();
        return [this](std::string_view bytes) -> Status {
            TRY(part_.append(bytes, tuning_));
            report();
            return Status();
        };
    }

    void report() const {
        if (tuning_.progress) tuning_.progress(part_.size(), part_.meta().total.value_or(0));
    }

    /// Drops the part, whose bytes no answer continues.
    Setback start_over(std::string text) {
        part_.discard();
        report();
        return {std::move(text), 0ms, true};
    }

    Setback short_of(uint64_t total) const {
        if (tuning_.words.short_body) return {tuning_.words.short_body(part_.size(), total)};
        return {fmt::format("{} 下载提前结束（{} / {} 字节）", label_, part_.size(), total)};
    }

    Outcome judge_break(const HttpError& error) {
        if (stale_) return start_over(fmt::format("{} 续传校验不通过（对象可能已变化），从头重新下载", label_));
        if (error.kind == HttpError::Kind::Local) return fail(error);
        if (!error.partial) {
            if (tuning_.describe_break) return Setback{tuning_.describe_break(error)};
            return Setback{fmt::format("{} 请求失败: {}", label_, error.text)};
        }
        if (error.partial->ok() || error.kind == HttpError::Kind::Stopped) {
            // The server said how much would come, and closed before it had: the body is short, not broken.
            if (const auto total = part_.meta().total; error.ended_short && total) return short_of(*total);
            if (tuning_.describe_break) return Setback{tuning_.describe_break(error)};
            return Setback{fmt::format("下载流读取失败: {}", error.text)};
        }
        return judge_refusal(*error.partial);
    }

    Outcome judge_refusal(const HttpResponse& response) {
        auto text = tuning_.describe_refusal
                        ? tuning_.describe_refusal(response)
                        : fmt::format("{} 返回 {}", label_, status_and_quote(response, quoter_, excerpt_chars));
        const auto& ask_again = tuning_.retries.ask_again;
        const bool busy = ask_again ? ask_again(response.status) : response.status == 429 || response.status / 100 == 5;
        refused_ = !busy || last_;
        if (refused_) return executor_failed("{}", text);
        return Setback{std::move(text), wait_after_busy};
    }

    PartFile& part_;
    const std::string_view label_;
    const Quoter& quoter_;
    const DownloadTuning& tuning_;
    const bool last_;
    bool stale_ = false;
    bool refused_ = false;
};

/// What to do with the part when a source refuses.
enum class OnRefusal : uint8_t { Discard, Keep };

using SetbackReport = std::function<void(const std::string& setback)>;

Result<uint64_t> attempt_until_whole(const HttpClient& http, const Pause& pause, PartFile& part, const Mirror& source,
                                     const DownloadTuning& tuning, std::stop_token stop, OnRefusal on_refusal,
                                     const SetbackReport& on_setback = {}) {
    const auto& retries = tuning.retries;
    const int limit = std::max(retries.limit, 1);
    // What an attempt brings beyond this is progress.
    uint64_t furthest = part.size();
    int attempts = 0;
    int counted = 0;
    std::string last_failure;
    for (bool given_up = false; !given_up;) {
        auto request = TRY(source.request());
        request.stop = stop;
        ++attempts;
        // Its setback would give the source up, unless it brings bytes that are forgiven.
        Attempt attempt(part, source, tuning, counted + 1 >= limit);
        const auto outcome = attempt.run(http, std::move(request));
        if (!outcome && (on_refusal == OnRefusal::Discard || !attempt.refused())) part.discard();
        const auto setback = TRY(outcome);
        if (!setback) return part.finish(tuning).map([&] { return part.size(); });
        last_failure = setback->text;
        if (on_setback) on_setback(last_failure);
        const bool brought = part.size() > furthest;
        furthest = std::max(furthest, part.size());
        counted = retries.forgive_progress && brought ? 0 : counted + 1;
        given_up = counted >= limit && !setback->starts_over;
        if (!pause(given_up ? 0ms : retries.wait.value_or(setback->wait * std::max(counted, 1)), stop))
            return cancelled();
    }
    if (tuning.describe_break) return executor_failed("{}", last_failure);
    return executor_failed("{} 下载未完成（本次已重试 {} 次，已下 {:.1f} MB，下次调用将自动续传）: {}", source.label,
                           attempts, megabytes(part.size()), last_failure);
}

}  // namespace

Status adopt_part(const fs::path& dest, std::optional<std::string> etag, std::optional<uint64_t> total,
                  std::string source) {
    const PartMeta meta{std::move(etag), total, std::move(source)};
    return create_file_atomically(dest.native() + ".part.meta", dump_record(meta));
}

Result<fs::path> check_dest_file_path(std::string_view given, const PathCheck& check) {
    if (!is_absolute_path(given)) return invalid_input("dest_path 必须是绝对路径，收到: {}", given);
    if (is_one_of(fs::path(given).filename().native(), {"", ".", ".."})) {
        return invalid_input("dest_path 必须指向文件而非目录");
    }
    const auto dest = check ? TRY(check(given)) : fs::path(given);
    TRY_OR(create_folders(dest.parent_path()), executor_failed("创建父目录失败: {}", error.text));
    return dest;
}

Result<uint64_t> Downloader::exclusively(const fs::path& dest, const std::function<Result<uint64_t>()>& run) {
    if (std::lock_guard lock(mutex_); !in_progress_.insert(dest).second) {
        return executor_failed("另一个下载正在写入 {}，等它结束后再试", dest);
    }
    const ScopeExit release([&] {
        std::lock_guard lock(mutex_);
        in_progress_.erase(dest);
    });
    return run();
}

Result<uint64_t> Downloader::download_resumable(const Download& download) {
    return exclusively(download.dest, [&] {
        PartFile part(download.dest);
        const Mirror source{download.label, download.request, download.quoter};
        return attempt_until_whole(http_, pause_, part, source, download.tuning, download.stop, OnRefusal::Discard);
    });
}

Result<uint64_t> Downloader::download_mirrored(const MirroredDownload& download) {
    return exclusively(download.dest, [&]() -> Result<uint64_t> {
        PartFile part(download.dest);
        std::optional<Failure> last;
        for (size_t index = 0; index < download.mirrors.size(); ++index) {
            if (download.on_mirror) download.on_mirror(index, part.size());
            const auto on_setback = [&](const std::string& setback) {
                if (download.on_setback) download.on_setback(index, setback);
            };
            auto whole = attempt_until_whole(http_, pause_, part, download.mirrors[index], download.tuning,
                                             download.stop, OnRefusal::Keep, on_setback);
            if (whole || download.stop.stop_requested() || part.is_broken()) return whole;
            if (download.on_give_up) download.on_give_up(index, whole.error().text);
            last = tl::unexpected(whole.error());
        }
        if (!last) return executor_failed("没有可用的下载源");
        return *last;
    });
}

}  // namespace tavik::net
