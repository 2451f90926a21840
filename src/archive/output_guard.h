#pragma once

#include <chrono>
#include <optional>

#include "base/files.h"
#include "base/result.h"

namespace tavik::archive {

/// What a file system holds and has free for us, in bytes.
struct Room {
    uint64_t available = 0;
    uint64_t size = 0;

    /// Left free for everyone else when an archive runs the disk down.
    uint64_t floor() const;
};

std::optional<Room> room_of(const fs::path& folder);

/// The blocks that the files and folders below a folder take, a file with several names counted once. Links are not
/// followed, and what can't be read counts nothing.
uint64_t bytes_below(const fs::path& folder);

/// Stops an extraction whose own output, in the staging folder, outgrows what the archive declared, or that leaves its
/// disk all but full. What other programs write on the same disk is never counted against the archive.
class OutputGuard {
public:
    /// Without `declared` (the listing failed), only the disk is watched.
    OutputGuard(fs::path staging, std::optional<uint64_t> declared, uint64_t entries);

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
    std::optional<uint64_t> declared_;
    uint64_t allowance_;
    std::optional<Instant> measured_at_;
    std::chrono::steady_clock::duration measure_cost_{};
    bool tripped_ = false;
};

}  // namespace tavik::archive
