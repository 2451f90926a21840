#pragma once

#include "base/clock.h"
#include "base/tasks.h"
#include "browser/downloads/record_store.h"

namespace tavik::browser {

/// A download's bytes so far and its speed over the last second, announced at most every 250 ms for each download;
/// the last of a burst is announced a moment later, so that the bytes before a stall show too.
class ThrottledProgress {
public:
    ThrottledProgress(DownloadRecords& records, const Clock& clock, TaskPool& pool);

    void note(uint64_t id, uint64_t received, std::optional<uint64_t> total);
    /// The speed is measured afresh from the bytes that the record holds now.
    void restart(DownloadRecord& record) const;

private:
    void announce_later(uint64_t id, Duration wait);

    DownloadRecords& records_;
    const Clock& clock_;
    TaskPool& pool_;
};

}  // namespace tavik::browser
