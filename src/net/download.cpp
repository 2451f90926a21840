#include "net/download.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/log.h"
#include "base/record.h"
#include "base/scope_exit.h"
#include "base/text.h"

namespace tavik::net {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::executor::builtin::download_util"};

constexpr int max_attempts = 5;
constexpr uint64_t max_download_bytes = 2'147'483'648;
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
};
TAVIK_RECORD(PartMeta, etag, total)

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
        if (size_ > 0 && !meta_.etag) discard();
    }

    uint64_t size() const { return size_; }
    const PartMeta& meta() const { return meta_; }

    bool resume_range_valid(const HttpResponse& head) const {
        const auto range = parse_content_range(head.header("content-range").value_or(""));
        return range && range->start == size_ && !contradict(range->total, meta_.total) &&
               !contradict(head.header("etag"), meta_.etag);
    }

    Status resume() {
        written_back_ = size_;
        return open(O_APPEND);
    }

    Status start_over(const HttpResponse& head) {
        // The old bytes go first: a crash must not leave them under the new tag.
        discard();
        meta_ = {head.header("etag"), parse_number<uint64_t>(head.header("content-length").value_or(""))};
        if (const auto written = write_file_atomically(meta_path_, dump_record(meta_)); !written) {
            logger.warn("写下载元信息失败（跨调用续传将不可用）[{}]: {}", meta_path_, written.error().text);
        }
        return open(O_CREAT | O_EXCL);
    }

    Status append(std::string_view bytes) {
        if (size_ + bytes.size() > max_download_bytes) {
            return executor_failed("下载超过上限 {} 字节，已中止", max_download_bytes);
        }
        TRY_OR(write_all(file_, bytes), executor_failed("写文件失败: {}", error.text));
        size_ += bytes.size();
        // Has the system write the file out while the rest arrives, so that the closing fsync has little left to do.
        if (size_ - written_back_ >= writeback_step) {
            sync_file_range(file_.get(), static_cast<off_t>(written_back_), static_cast<off_t>(size_ - written_back_),
                            SYNC_FILE_RANGE_WRITE);
            written_back_ = size_;
        }
        return {};
    }

    Status finish() {
        if (fsync(file_.get()) != 0) return executor_failed("flush 失败: {}", os_error(errno).value().text);
        if (::rename(data_path_.c_str(), dest_.c_str()) != 0) {
            return executor_failed("重命名 .part 失败: {}", os_error(errno).value().text);
        }
        unlink(meta_path_.c_str());
        return {};
    }

    void discard() {
        unlink(data_path_.c_str());
        unlink(meta_path_.c_str());
        size_ = 0;
        written_back_ = 0;
        meta_ = {};
    }

private:
    /// A link in the part's place could lead to a file that no check has seen.
    Status open(int flags) {
        file_ = TRY_OR(open_file(data_path_, O_WRONLY | O_NOFOLLOW | flags, ordinary_file_mode),
                       executor_failed("创建临时文件失败: {}", error.text));
        return {};
    }

    const fs::path dest_;
    const fs::path data_path_;
    const fs::path meta_path_;
    UniqueFd file_;
    uint64_t size_ = 0;
    /// Where the last writeback that `append` started ends.
    uint64_t written_back_ = 0;
    PartMeta meta_;
};

/// A failure after which another attempt makes sense.
struct Setback {
    std::string text;
    Duration wait = wait_after_break;
};

/// One request. It ends in nothing when the part is whole, in a setback, or in an error that voids the part.
class Attempt {
public:
    using Outcome = Result<std::optional<Setback>>;

    Attempt(PartFile& part, const Download& download, bool last)
        : part_(part), label_(download.label), quoter_(download.quoter), last_(last) {}

    Outcome run(const HttpClient& http, HttpRequest request) {
        request.timeout = std::nullopt;
        request.connect_timeout = 30s;
        request.idle_timeout = 60s;
        request.max_body_bytes = max_refusal_bytes;
        request.sink = [this](const HttpResponse& head) { return writer_for(head); };
        if (part_.size() > 0) {
            request.headers.emplace_back("Range", fmt::format("bytes={}-", part_.size()));
            if (const auto& etag = part_.meta().etag) request.headers.emplace_back("If-Range", *etag);
        }
        const auto result = http.send(request);
        if (!result) return judge_break(result.error());
        if (!result->ok()) return judge_refusal(*result);
        if (const auto total = part_.meta().total; total && *total != part_.size()) {
            return Setback{fmt::format("{} 下载提前结束（{} / {} 字节）", label_, part_.size(), *total)};
        }
        return std::nullopt;
    }

private:
    Result<BodyWriter> writer_for(const HttpResponse& head) {
        if (!head.ok()) return BodyWriter();
        const bool resumes = part_.size() > 0 && head.status == 206;
        stale_ = resumes && !part_.resume_range_valid(head);
        if (stale_) return cancelled();
        TRY(resumes ? part_.resume() : part_.start_over(head));
        return [this](std::string_view bytes) { return part_.append(bytes); };
    }

    Outcome judge_break(const HttpError& error) {
        if (stale_) {
            part_.discard();
            return Setback{fmt::format("{} 续传校验不通过（对象可能已变化），从头重新下载", label_), 0ms};
        }
        if (error.kind == HttpError::Kind::Local) return fail(error);
        if (!error.partial) return Setback{fmt::format("{} 请求失败: {}", label_, error.text)};
        if (error.partial->ok() || error.kind == HttpError::Kind::Stopped) {
            return Setback{fmt::format("下载流读取失败: {}", error.text)};
        }
        return judge_refusal(*error.partial);
    }

    Outcome judge_refusal(const HttpResponse& response) const {
        auto text = fmt::format("{} 返回 {}", label_, status_and_quote(response, quoter_, excerpt_chars));
        const bool busy = response.status == 429 || response.status / 100 == 5;
        if (!busy || last_) return executor_failed("{}", text);
        return Setback{std::move(text), wait_after_busy};
    }

    PartFile& part_;
    const std::string_view label_;
    const Quoter& quoter_;
    const bool last_;
    bool stale_ = false;
};

Result<uint64_t> attempt_until_whole(const HttpClient& http, const Pause& pause, const Download& download) {
    PartFile part(download.dest);
    std::string last_failure;
    for (int number = 1; number <= max_attempts; ++number) {
        auto request = TRY(download.request());
        request.stop = download.stop;
        const bool last = number == max_attempts;
        const auto outcome = Attempt(part, download, last).run(http, std::move(request));
        if (!outcome) part.discard();
        const auto setback = TRY(outcome);
        if (!setback) return part.finish().map([&] { return part.size(); });
        last_failure = setback->text;
        if (!pause(last ? 0ms : setback->wait * number, download.stop)) return cancelled();
    }
    return executor_failed("{} 下载未完成（本次已重试 {} 次，已下 {:.1f} MB，下次调用将自动续传）: {}", download.label,
                           max_attempts, megabytes(part.size()), last_failure);
}

}  // namespace

Result<fs::path> check_dest_file_path(std::string_view given, const PathCheck& check) {
    if (!is_absolute_path(given)) return invalid_input("dest_path 必须是绝对路径，收到: {}", given);
    if (is_one_of(fs::path(given).filename().native(), {"", ".", ".."})) {
        return invalid_input("dest_path 必须指向文件而非目录");
    }
    const auto dest = check ? TRY(check(given)) : fs::path(given);
    TRY_OR(create_folders(dest.parent_path()), executor_failed("创建父目录失败: {}", error.text));
    return dest;
}

Result<uint64_t> Downloader::download_resumable(const Download& download) {
    if (std::lock_guard lock(mutex_); !in_progress_.insert(download.dest).second) {
        return executor_failed("另一个下载正在写入 {}，等它结束后再试", download.dest);
    }
    const ScopeExit release([&] {
        std::lock_guard lock(mutex_);
        in_progress_.erase(download.dest);
    });
    return attempt_until_whole(http_, pause_, download);
}

}  // namespace tavik::net
