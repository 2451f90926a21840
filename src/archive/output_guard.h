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
    /// What the listing declares of content, or nothing when the bound comes from the archive's own size.
    std::optional<uint64_t> declared;
    uint64_t archive_bytes = 0;
};

/// Each entry may take what it holds and what its kind needs on a disk whose blocks are of `block` bytes (a folder a
/// block, a link its target), and each name, the listed and those that the listed ones imply, its room in its
/// folder: an entry that holds nothing, such as an empty file, takes no more than its name.
OutputBound bound_of(const std::vector<ArchiveEntry>& entries, uint64_t block);

/// Without a listing, or with one that leaves sizes unknown: what an archive of this size yields at the highest
/// ratio that deflate can reach; beyond it lies a bomb, or damage that no listing could show.
OutputBound bound_of_archive(uint64_t archive_bytes);

/// Stops an extraction whose own output, in the staging folder, outgrows its bound, or that leaves its disk all but
/// full. What other programs write on the same disk is never counted against the archive.
class OutputGuard {
public:
    OutputGuard(fs::path staging, OutputBound bound);

    /// At each poll while tar runs, and once more when it has ended, whatever its status: that last look always
    /// measures, while those before it measure only as often as keeps their cost a small part of the run.
    Status look(bool ended);
    bool tripped() const { return tripped_; }

private:
    using Instant = std::chrono::steady_clock::time_point;

    bool measure_due() const;
    Status judge_output();
    Status judge_disk();

    fs::path staging_;
    OutputBound bound_;
    std::optional<Instant> measured_at_;
    std::chrono::steady_clock::duration measure_cost_{};
    bool tripped_ = false;
};

}  // namespace tavik::archive
