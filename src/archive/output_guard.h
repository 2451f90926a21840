#pragma once

#include <chrono>
#include <optional>

#include "archive/listing.h"
#include "base/files.h"
#include "base/result.h"

namespace tavik::archive {

/// What a file system holds and has free for us, in bytes.
struct Room {
    uint64_t available = 0;
    uint64_t size = 0;
    uint64_t block = 0;  ///< What the smallest part of a file takes.

    /// Left free for everyone else when an archive runs the disk down.
    uint64_t floor() const;
};

std::optional<Room> room_of(const fs::path& folder);

/// Refuses, before anything is written, work that brings `bytes` to the disk under `folder` when it can't take them,
/// `spare` beside, and still keep its floor. `what` says what comes, as in "打包后有 3.0 MB".
Status require_room(const fs::path& folder, uint64_t bytes, uint64_t spare, std::string_view what);

/// What an extraction writes, as its guard counts it: the contents of its files (a file with several names once),
/// the blocks of everything else (folders, links), and its entries, every name counted.
struct Output {
    uint64_t bytes = 0;
    uint64_t entries = 0;
};

/// Walks in a fixed number of descriptors, however deep the tree, and enters folders whatever rights they came
/// with; fails when some part can't be read.
Result<Output> output_below(const fs::path& folder);

/// The most that an extraction may write, in the terms of `Output`.
struct OutputBound {
    uint64_t bytes = 0;
    /// The entries and folders that the names make; unknown without a listing.
    std::optional<uint64_t> entries;
    /// The entries listed, a name that comes twice counted twice, as tar names them.
    std::optional<uint64_t> listed;
    /// What the listing declares of content, or nothing when the bound comes from the archive's own size.
    std::optional<uint64_t> declared;
    uint64_t archive_bytes = 0;
};

/// Each entry may take what it holds and what its kind needs on a disk whose blocks are of `block` bytes (a folder a
/// block, a link its target), and each name, the listed and those that the listed ones imply, its room in its
/// folder: an entry that holds nothing, such as an empty file, takes no more than its name.
OutputBound bound_of(const std::vector<ArchiveEntry>& entries, uint64_t block);

/// What an entry that tar names, as it shows the name, takes in its folder, as `bound_of` counts it: its last step's
/// record, and a block when it names a folder ("/" at its end).
uint64_t room_of_name(std::string_view shown, uint64_t block);

/// Without a listing, or with one that leaves sizes unknown: what an archive of this size yields at the highest
/// ratio that deflate can reach; beyond it lies a bomb, or damage that no listing could show.
OutputBound bound_of_archive(uint64_t archive_bytes);

/// A run stops within this much past its bound, whatever came before the entry that breaks it.
inline constexpr uint64_t output_margin = 16 << 20;

/// Stops an extraction whose own output, in the staging folder, outgrows its bound, or that would bring its disk below
/// the floor. What other programs write on the same disk is never counted against the archive.
///
/// At each look it reads how much tar itself has written (its write count, less its error stream), which costs the same
/// however many entries came before, and it looks again before tar, at the fastest pace it was seen to write (and at
/// least `least_pace`), could pass the bound by `output_margin` or reach the disk's floor: every 60 ms at most, every
/// millisecond close to either. Between looks, no file of tar's may grow past what is left: the system holds it to
/// that size. The entries that tar names are counted at every look, and the room their names take in their folders
/// is reserved until a walk has counted it. A walk of the staging folder, which also counts folders, links and names,
/// runs as often as keeps its cost a small part of the run, while it is quick, and once more when tar has ended,
/// whatever its status. Half of the margin is left to what no cap holds and no look has seen yet: the names tar makes
/// between two looks.
class OutputGuard {
public:
    using Clock = std::chrono::steady_clock;

    /// `staging` as a path that reaches it wherever it went; `dest` as the person named it, for what it says.
    OutputGuard(fs::path staging, fs::path dest, OutputBound bound);
    /// Holds a run that writes in `folder`, such as tar making an archive there, to that disk's floor alone: no bound
    /// and no walk. What it says names `dest`'s disk and the work, `act`, as in "压缩".
    static OutputGuard floor_only(fs::path folder, fs::path dest, std::string_view act);

    /// When to look again, or why the run must stop.
    Result<Clock::duration> look(const RunLook& run);
    bool tripped() const { return tripped_; }

    static constexpr double least_pace = 4.0 * (1 << 30);  ///< Bytes a second.
    static constexpr Clock::duration quickest_look = std::chrono::milliseconds(1);
    static constexpr Clock::duration slowest_look = std::chrono::milliseconds(60);

private:
    using Instant = Clock::time_point;

    bool measure_due() const;
    Status judge_output();
    Status judge_disk(const std::optional<Room>& room);
    Failure too_much(uint64_t written);
    Failure stopped_at_cap();
    Failure full_disk(const std::optional<Room>& room) const;
    Failure too_many(uint64_t entries, uint64_t most) const;
    Clock::duration next_look(const std::optional<Room>& room) const;
    /// What tar may write, at the fastest pace it was seen to, before a look asked for at once comes.
    uint64_t reserve() const;
    /// What the run has written, at the least: tar's count since the last walk on top of what that walk found, and
    /// the room of the names that tar gave since.
    uint64_t output_estimate() const;
    /// What tar's files may still take before the run passes its bound by the margin, less the half that is kept.
    uint64_t bound_left() const;
    /// What the run may still write before it passes its bound by the margin or takes its disk to the floor.
    uint64_t headroom(const std::optional<Room>& room) const;
    void cap(pid_t writer, const std::optional<Room>& room);

    fs::path staging_;
    fs::path dest_;
    OutputBound bound_;
    std::optional<Instant> measured_at_;
    Clock::duration measure_cost_{};
    uint64_t measured_bytes_ = 0;  ///< What the last walk found.
    /// Tar's own count and the room of the names it had given, as they stood when the last walk began.
    uint64_t walked_written_ = 0;
    uint64_t walked_named_room_ = 0;
    uint64_t named_room_ = 0;  ///< The room of the names that tar has given so far.
    /// What tar had written at the last look, and the fastest it was seen to write.
    std::optional<std::pair<Instant, uint64_t>> written_;
    double peak_pace_ = 0;
    Instant looked_at_;
    Clock::duration asked_ = std::chrono::hours(1);  ///< None before the first look.
    Clock::duration lag_{};
    std::optional<uint64_t> capped_;  ///< The size that no file of tar's may pass.
    bool capped_by_disk_ = false;
    bool tripped_ = false;
    std::string_view act_ = "解压";
    bool walks_ = true;
};

/// What a running process has written through its own writes, in bytes; nothing when the system doesn't say.
std::optional<uint64_t> written_by(pid_t process);

}  // namespace tavik::archive
