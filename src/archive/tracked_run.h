#pragma once

#include <functional>
#include <optional>
#include <string>

#include "archive/tar_program.h"

// A tar run that the user watches: bsdtar's verbose lines name the entry it is at, a reader thread keeps that, and the
// calling thread polls the child and reports at most one progress every 125 ms, the first and the last always.
namespace tavik::archive {

struct ArchiveProgress {
    std::string phase;
    uint64_t done_bytes = 0;
    uint64_t total_bytes = 0;
    uint64_t done_entries = 0;
    uint64_t total_entries = 0;
    std::optional<std::string> current;
    uint64_t bytes_per_sec = 0;
    std::optional<uint64_t> eta_secs;
    uint64_t elapsed_ms = 0;
    uint64_t archive_bytes = 0;
};

using ProgressSink = std::function<void(const ArchiveProgress&)>;

class ArchiveProgressReporter {
public:
    ArchiveProgressReporter(ProgressSink sink, std::string phase);

    struct Reading {
        uint64_t done_bytes = 0;
        uint64_t total_bytes = 0;
        uint64_t done_entries = 0;
        uint64_t total_entries = 0;
        std::optional<std::string> current;
        uint64_t archive_bytes = 0;
    };
    void report(bool force, const Reading& reading);

private:
    using Instant = std::chrono::steady_clock::time_point;

    ProgressSink sink_;
    std::string phase_;
    Instant start_;
    std::optional<Instant> last_report_;
    double rate_ = 0;
    Instant sampled_at_;
    uint64_t sampled_bytes_ = 0;
};

/// Where a run stands, as the reader thread last saw it.
struct TarRunState {
    std::optional<std::string> current;
    uint64_t index = 0;
    uint64_t completed = 0;
};

/// What the run tells its guard at a look.
struct RunLook {
    bool ended = false;
    int signal = 0;  ///< What ended it, when a signal did.
    /// The tar that writes, while it runs: its own count of what it wrote is judged at every look.
    std::optional<pid_t> writer;
    /// What it has sent us on its error stream so far, which that count holds too.
    uint64_t told_bytes = 0;
    /// The entries its verbose lines have named so far.
    uint64_t named_entries = 0;
    /// What those names take in their folders, as the run's `room_of_name` counts it.
    uint64_t named_room = 0;
};

struct TrackedRun {
    std::vector<std::string> args;
    std::string_view prefix;  ///< "x " or "a ".
    /// The size of the entry with this ordinal and name, 0 when unknown.
    std::function<uint64_t(uint64_t index, const std::string& name)> size_of_entry;
    std::function<uint64_t(const TarRunState&)> done_bytes;
    std::function<uint64_t()> archive_bytes;
    uint64_t total_bytes = 0;
    uint64_t total_entries = 0;
    std::string_view failure_prefix;  ///< Such as "解压失败: ".
    /// Asked at each poll, and once more when tar has ended (`ended`), whatever its status, before the run's result:
    /// a failure ends the run with it. It says how soon it wants to look again, at most the run's own poll.
    std::function<Result<std::chrono::steady_clock::duration>(const RunLook&)> guard;
    /// Runs before a failure is returned, after the child has ended.
    std::function<void()> on_failure;
    /// The name of the entry with this ordinal, as the archive holds it, when known: a verbose line that names it and
    /// goes on with ": " is tar's reason why that entry failed.
    std::function<std::optional<std::string>(uint64_t index)> name_of_entry;
    /// After a failed run, before `on_failure`: the entries that tar named with a reason, by the names of
    /// `name_of_entry` where they matched, else as tar wrote them.
    std::function<void(std::vector<std::string> failed)> on_failed_entries;
    /// Once the child has ended, whatever its status: the lines it wrote that name no entry, as a failure quotes them.
    /// A run that ends well may have said something too, such as that it skipped damage.
    std::function<void(std::vector<std::string> said)> on_said;
    /// What an entry that tar names, as it shows it, takes in its folder; nothing when unset.
    std::function<uint64_t(std::string_view shown)> room_of_name;
};

/// A name as bsdtar's verbose lines write it: printable characters as they are, a backslash doubled, anything else as
/// an escape.
std::string as_tar_prints(std::string_view name);

/// A fired token ends tar and the run, as cancelled.
Status run_tracked_tar(const TrackedRun& run, ArchiveProgressReporter& reporter, std::stop_token stop = {});

}  // namespace tavik::archive
