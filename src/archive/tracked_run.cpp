#include "archive/tracked_run.h"

#include <cmath>
#include <mutex>

#include "base/child_run.h"
#include "base/text.h"

namespace tavik::archive {
namespace {

using namespace std::chrono_literals;

constexpr auto report_interval = 125ms;
constexpr auto rate_window = 400ms;
constexpr auto poll_interval = 60ms;
constexpr size_t diagnostics_kept = 32;

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

uint64_t saturating_cast(double value) {
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(UINT64_MAX)) return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

/// Takes the verbose lines into the shared state and keeps the first other lines for a failure's text.
class ErrorReader {
public:
    explicit ErrorReader(const TrackedRun& run) : run_(run) {}

    /// On the draining thread.
    void take(std::string_view raw) {
        const auto text = std::string(strip_end(decode_console_output(raw), "\r\n"));
        if (const auto name = strip_prefix(text, run_.prefix)) {
            if (previous_) completed_ = saturating_add(completed_, run_.size_of_entry(seen_ - 1, *previous_));
            previous_ = std::string(*name);
            const std::lock_guard lock(mutex_);
            state_ = {previous_, seen_, completed_};
            ++seen_;
        } else if (!is_blank(text)) {
            const std::lock_guard lock(mutex_);
            if (diagnostics_.size() < diagnostics_kept) diagnostics_.push_back(text);
        }
    }

    TarRunState state() const {
        const std::lock_guard lock(mutex_);
        return state_;
    }
    std::vector<std::string> diagnostics() const {
        const std::lock_guard lock(mutex_);
        return diagnostics_;
    }

private:
    const TrackedRun& run_;
    uint64_t seen_ = 0;
    uint64_t completed_ = 0;
    std::optional<std::string> previous_;
    mutable std::mutex mutex_;
    TarRunState state_;
    std::vector<std::string> diagnostics_;
};

}  // namespace

ArchiveProgressReporter::ArchiveProgressReporter(ProgressSink sink, std::string phase)
    : sink_(std::move(sink)), phase_(std::move(phase)), start_(std::chrono::steady_clock::now()), sampled_at_(start_) {}

void ArchiveProgressReporter::report(bool force, const Reading& reading) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && last_report_ && now - *last_report_ < report_interval) return;
    last_report_ = now;
    if (now - sampled_at_ >= rate_window) {
        const double seconds = std::chrono::duration<double>(now - sampled_at_).count();
        const double moved =
            reading.done_bytes > sampled_bytes_ ? static_cast<double>(reading.done_bytes - sampled_bytes_) : 0;
        const double instant = moved / seconds;
        rate_ = rate_ > 0 ? 0.4 * instant + 0.6 * rate_ : instant;
        sampled_at_ = now;
        sampled_bytes_ = reading.done_bytes;
    }
    std::optional<uint64_t> eta;
    if (reading.total_bytes != 0 && reading.done_bytes <= reading.total_bytes && rate_ > 1) {
        eta = saturating_cast(std::ceil(static_cast<double>(reading.total_bytes - reading.done_bytes) / rate_));
    }
    if (!sink_) return;
    sink_({
        .phase = phase_,
        .done_bytes = reading.done_bytes,
        .total_bytes = reading.total_bytes,
        .done_entries = reading.done_entries,
        .total_entries = reading.total_entries,
        .current = reading.current,
        .bytes_per_sec = saturating_cast(rate_),
        .eta_secs = eta,
        .elapsed_ms =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count()),
        .archive_bytes = reading.archive_bytes,
    });
}

Status run_tracked_tar(const TrackedRun& run, ArchiveProgressReporter& reporter, std::stop_token stop) {
    const auto tool = TRY(tar_program_path());
    ErrorReader reader(run);
    auto child = TRY_OR(ChildRun::start(tar_command(tool, run.args),
                                        {.on_line = [&reader](std::string_view line) { reader.take(line); }}),
                        custom_error("启动 tar 失败: {}", error.text));
    const auto give_up = [&](Failure failure) {
        child.end();
        if (run.on_failure) run.on_failure();
        return failure;
    };

    reporter.report(true, {0, run.total_bytes, 0, run.total_entries, std::nullopt, run.archive_bytes()});
    std::optional<ExitStatus> status;
    while (!status) {
        status = child.wait(poll_interval, stop);
        if (stop.stop_requested()) return give_up(cancelled());
        if (run.guard) TRY_OR(run.guard(status.has_value()), give_up(Failure(error)));
        const auto state = reader.state();
        const auto done = run.done_bytes(state);
        const auto archive = run.archive_bytes();
        if (!status) {
            const auto shown = run.total_bytes != 0 ? std::min(done, run.total_bytes) : done;
            reporter.report(false, {shown, run.total_bytes, state.index, run.total_entries, state.current, archive});
        } else if (status->success()) {
            reporter.report(true,
                            {std::max(done, run.total_bytes), run.total_bytes, std::max(state.index, run.total_entries),
                             run.total_entries, state.current, archive});
        } else {
            reporter.report(true, {done, run.total_bytes, state.index, run.total_entries, state.current, archive});
        }
    }
    TRY_OR(child.finish(), give_up(Failure(error)));
    if (status->success()) return {};
    return give_up(
        custom_error("{}{}", run.failure_prefix, tar_failure_text(*status, join(reader.diagnostics(), "\n"))));
}

}  // namespace tavik::archive
