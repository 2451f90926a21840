/*
 * Runs tar as a child process and turns its verbose error stream into progress reports. The
 * child's draining thread feeds each line to an ErrorReader, while the calling thread polls the
 * child, copies the reader's state under a mutex, consults the optional guard and hands the
 * figures to the reporter, which throttles them before the sink. Once tar has started, failures
 * leave through give_up, which ends the child and joins the draining thread before it tells the
 * callbacks.
 */
#include "archive/tracked_run.h"

#include <atomic>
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
/// A guard looks this soon after tar starts, and then when it asks to.
constexpr auto first_look = 1ms;
constexpr size_t diagnostics_kept = 32;

// UINT64_MAX - a can't wrap, so the test finds an overflow before the sum is made.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

uint64_t saturating_cast(double value) {
    // Written as a negation so that NaN, for which each comparison is false, gives 0 as well.
    if (!(value > 0)) return 0;
    // UINT64_MAX rounds up to 2^64 as a double, so >= also stops that value, whose conversion
    // would be undefined.
    if (value >= static_cast<double>(UINT64_MAX)) return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

/// Takes the verbose lines into the shared state and keeps the first other lines for a failure's text. A verbose line
/// goes on with ": " and tar's reason when its entry failed: that entry is noted and the line is kept too.
class ErrorReader {
public:
    explicit ErrorReader(const TrackedRun& run) : run_(run) {}

    /// On the draining thread.
    void take(std::string_view raw) {
        const auto text = std::string(strip_end(decode_console_output(raw), "\r\n"));
        if (const auto rest = strip_prefix(text, run_.prefix)) {
            // seen_ is still the ordinal of this line's entry, counted from 0; it is raised only
            // further down.
            auto [name, failed] = entry_of(*rest);
            // Before the line is told: what tar's own count no longer holds of it is then reserved as its room.
            if (run_.room_of_name) named_room_.fetch_add(run_.room_of_name(name));
            // A line says that its entry has begun, so the size added is that of the entry before.
            // With sizes 10 and 20, completed_ is 0 at the first line, 10 at the second and 30 at
            // the third.
            if (previous_) completed_ = saturating_add(completed_, run_.size_of_entry(seen_ - 1, *previous_));
            previous_ = std::move(name);
            const std::lock_guard lock(mutex_);
            // The index stored is the number of entries before this one, while named_ becomes one
            // more because it includes this one.
            state_ = {previous_, seen_, completed_};
            named_.store(++seen_);
            if (failed) {
                failed_.push_back(std::move(*failed));
                if (diagnostics_.size() < diagnostics_kept) diagnostics_.emplace_back(*rest);
            }
        } else if (!is_blank(text)) {
            const std::lock_guard lock(mutex_);
            if (diagnostics_.size() < diagnostics_kept) diagnostics_.push_back(text);
        }
        // Counted once the line is in: what tar wrote on this stream is never taken for what it wrote to disk.
        told_.fetch_add(raw.size() + 1);
    }

    TarRunState state() const {
        const std::lock_guard lock(mutex_);
        return state_;
    }
    std::vector<std::string> diagnostics() const {
        const std::lock_guard lock(mutex_);
        return diagnostics_;
    }
    std::vector<std::string> failed() const {
        const std::lock_guard lock(mutex_);
        return failed_;
    }
    // Each line adds its raw length plus 1 for the "\n" that it was handed over without.
    uint64_t told() const { return told_.load(); }
    uint64_t named() const { return named_.load(); }
    uint64_t named_room() const { return named_room_.load(); }

private:
    /// The entry's name as shown, and, when the line gives a reason, the entry that failed.
    std::pair<std::string, std::optional<std::string>> entry_of(std::string_view rest) const {
        constexpr std::string_view reason = ": ";
        // The expected name is tried first because a name may itself hold ": ". With "a: b"
        // expected, the line "a: b" is no failure, and "a: b: reason" is a failure of "a: b",
        // returned as the archive holds it and not as tar printed it.
        if (const auto expected = run_.name_of_entry ? run_.name_of_entry(seen_) : std::nullopt) {
            auto shown = as_tar_prints(*expected);
            if (rest == shown) return {std::move(shown), std::nullopt};
            if (rest.starts_with(shown) && rest.substr(shown.size()).starts_with(reason)) {
                return {std::move(shown), *expected};
            }
        }
        // An entry that tar skipped without a line of its own leaves the ordinals behind: the reason is then taken
        // to begin at the first ": ".
        const auto at = rest.find(reason);
        if (at == std::string_view::npos) return {std::string(rest), std::nullopt};
        return {std::string(rest.substr(0, at)), std::string(rest.substr(0, at))};
    }

    // Held by reference, so the run must outlive the reader.
    const TrackedRun& run_;
    // This ordinal, completed_ and previous_ are used on the draining thread alone and need no
    // lock.
    uint64_t seen_ = 0;
    uint64_t completed_ = 0;
    std::optional<std::string> previous_;
    // Guards state_, diagnostics_ and failed_, which the calling thread copies out while lines
    // still arrive.
    mutable std::mutex mutex_;
    TarRunState state_;
    std::vector<std::string> diagnostics_;
    std::vector<std::string> failed_;
    std::atomic<uint64_t> told_ = 0;
    std::atomic<uint64_t> named_ = 0;
    std::atomic<uint64_t> named_room_ = 0;
};

}  // namespace

// sampled_at_ can copy start_ only because start_ is declared before it in the class.
ArchiveProgressReporter::ArchiveProgressReporter(ProgressSink sink, std::string phase)
    : sink_(std::move(sink)), phase_(std::move(phase)), start_(std::chrono::steady_clock::now()), sampled_at_(start_) {}

void ArchiveProgressReporter::report(bool force, const Reading& reading) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && last_report_ && now - *last_report_ < report_interval) return;
    last_report_ = now;
    // The rate is measured over at least 400 ms; reports in between reuse the last one, so that
    // short steps don't make it jump.
    if (now - sampled_at_ >= rate_window) {
        const double seconds = std::chrono::duration<double>(now - sampled_at_).count();
        // A count that went back gives 0 here, where the unsigned difference would wrap to a huge
        // number.
        const double moved =
            reading.done_bytes > sampled_bytes_ ? static_cast<double>(reading.done_bytes - sampled_bytes_) : 0;
        const double instant = moved / seconds;
        // The first sample is taken whole, later ones are smoothed: a rate of 1000 followed by an
        // instant 2000 gives 0.4 * 2000 + 0.6 * 1000 = 1400.
        rate_ = rate_ > 0 ? 0.4 * instant + 0.6 * rate_ : instant;
        sampled_at_ = now;
        sampled_bytes_ = reading.done_bytes;
    }
    std::optional<uint64_t> eta;
    // These tests keep the subtraction from wrapping and the division from a rate near zero. With
    // 1000 bytes left at 300 a second, the estimate is 3.33 rounded up to 4.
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

std::string as_tar_prints(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    while (!name.empty()) {
        const auto valid = valid_utf8_length(name.substr(0, std::min<size_t>(name.size(), 4)));
        const auto byte = static_cast<unsigned char>(name.front());
        // A byte that begins no valid character is handled alone and escaped: 0xFF becomes "\377".
        size_t length = 1;
        if (byte >= 0x80 && valid > 0) {
            // The length of one whole character, when the bytes make one.
            length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        }
        const auto character = name.substr(0, length);
        // U+0080 to U+009F are control characters although they are valid UTF-8, so their two
        // bytes are escaped one by one: U+0085 becomes "\302\205".
        const bool control_above = length == 2 && byte == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
        if (byte == '\\') {
            shown += "\\\\";
        } else if ((byte >= 0x20 && byte < 0x7F) || (length > 1 && valid >= length && !control_above)) {
            shown += character;
        } else {
            for (const char c : character) {
                static constexpr std::string_view named = "\a\b\t\n\v\f\r";
                const auto at = named.find(c);
                if (at != std::string_view::npos) {
                    shown += '\\';
                    // The letters stand in the same order as the characters in `named`: a tab is
                    // at 2, which gives "t".
                    shown += "abtnvfr"[at];
                } else {
                    shown += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
                }
            }
        }
        name.remove_prefix(length);
    }
    return shown;
}

Status run_tracked_tar(const TrackedRun& run, ArchiveProgressReporter& reporter, std::stop_token stop) {
    const auto tool = TRY(tar_program_path());
    // Declared before the child and so destroyed after it: the draining thread, which calls into
    // the reader, is joined by then.
    ErrorReader reader(run);
    auto child = TRY_OR(ChildRun::start(tar_command(tool, run.args),
                                        {.on_line = [&reader](std::string_view line) { reader.take(line); }}),
                        custom_error("启动 tar 失败: {}", error.text));
    // Ending the child joins the draining thread, so the list of failed entries is complete when
    // it is handed on. A tar that could not be started does not come through here, and neither
    // callback runs.
    const auto give_up = [&](Failure failure) {
        child.end();
        if (run.on_failed_entries) run.on_failed_entries(reader.failed());
        if (run.on_failure) run.on_failure();
        return failure;
    };

    reporter.report(true, {0, run.total_bytes, 0, run.total_entries, std::nullopt, run.archive_bytes()});
    std::optional<ExitStatus> status;
    std::chrono::steady_clock::duration next_look = first_look;
    while (!status) {
        // The guard's wish is rounded up and held between 1 ms and 60 ms: 250 µs becomes 1 ms, so
        // the loop can't spin, and 5 s becomes 60 ms, so progress goes on.
        const auto wait =
            run.guard ? std::max(1ms, std::chrono::ceil<std::chrono::milliseconds>(
                                          std::min<std::chrono::steady_clock::duration>(next_look, poll_interval)))
                      : std::chrono::milliseconds(poll_interval);
        status = child.wait(wait, stop);
        // Tested before the status is used: a fired token cancels the run even when tar has just
        // ended.
        if (stop.stop_requested()) return give_up(cancelled());
        if (run.guard) {
            // The braces evaluate in order, and told() is read before named() and named_room(),
            // the reverse of how take() raises them. A line counted in the first is thus in the
            // other two as well. The pid is left out after the end, when the number may belong to
            // another process.
            const RunLook look{status.has_value(),
                               status ? status->signal.value_or(0) : 0,
                               status ? std::nullopt : std::optional(child.pid()),
                               reader.told(),
                               reader.named(),
                               reader.named_room()};
            next_look = TRY_OR(run.guard(look), give_up(Failure(error)));
        }
        const auto state = reader.state();
        const auto done = run.done_bytes(state);
        const auto archive = run.archive_bytes();
        if (!status) {
            // A running tar is not shown beyond the total; a total of 0 means unknown and sets no
            // limit.
            const auto shown = run.total_bytes != 0 ? std::min(done, run.total_bytes) : done;
            reporter.report(false, {shown, run.total_bytes, state.index, run.total_entries, state.current, archive});
        } else if (status->success()) {
            // The state falls short of the totals even after success: its index stops at 2 for
            // three entries, the last size is never added, and lines may still be unread. The
            // totals fill that gap.
            reporter.report(true,
                            {std::max(done, run.total_bytes), run.total_bytes, std::max(state.index, run.total_entries),
                             run.total_entries, state.current, archive});
        } else {
            reporter.report(true, {done, run.total_bytes, state.index, run.total_entries, state.current, archive});
        }
    }
    // This joins the draining thread, so the diagnostics read below hold the last lines too.
    TRY_OR(child.finish(), give_up(Failure(error)));
    if (run.on_said) run.on_said(reader.diagnostics());
    if (status->success()) return {};
    return give_up(
        custom_error("{}{}", run.failure_prefix, tar_failure_text(*status, join(reader.diagnostics(), "\n"))));
}

}  // namespace tavik::archive
