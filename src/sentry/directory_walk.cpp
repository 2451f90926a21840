/*
 * Measures a folder tree with a stack of folders still to be listed, so deep nesting costs heap
 * memory and not call depth. Each entry is counted, pushed as a further folder or skipped, and one
 * set of counters runs through the whole walk. A limit or a stop request ends it early with the
 * sums so far, and the status then marks them as incomplete. A `Walk` serves one measurement,
 * since its counters and deadline are never reset.
 */
#include "sentry/directory_walk.h"

#include <sys/stat.h>

#include "base/numbers.h"

namespace tavik::sentry {
namespace {

class Walk {
public:
    Walk(const Clock& clock, std::stop_token stop, const ScanLimits& limits)
        : clock_(clock), stop_(std::move(stop)), limits_(limits), deadline_(clock.uptime() + limits.time) {}

    DirSizeSample measure(const fs::path& root) {
        struct stat status {};
        if (lstat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return {.status = SampleStatus::Failed};

        pending_.push_back({root, 0});
        // The emptiness test comes first, so a walk that reaches the entry limit with nothing left
        // to list still counts as complete.
        while (!pending_.empty() && may_go_on()) {
            const auto folder = std::move(pending_.back());
            pending_.pop_back();
            list(folder);
        }
        if (sample_.skipped_count > 0) sample_.status = SampleStatus::Partial;
        // Set last, so it wins: a walk that skipped a link and also ran out of time reports
        // `Truncated`, not `Partial`.
        if (truncated_) sample_.status = SampleStatus::Truncated;
        return sample_;
    }

private:
    struct Folder {
        fs::path path;
        int depth;
    };

    bool may_go_on() {
        if (examined_ < limits_.entries && clock_.uptime() < deadline_ && !stop_.stop_requested()) return true;
        truncated_ = true;
        return false;
    }

    void list(const Folder& folder) {
        std::error_code error;
        // The error overloads keep an unreadable folder from throwing. If listing fails midway,
        // the entries already seen stay counted and the folder adds one skip.
        for (fs::directory_iterator entry(folder.path, error), end; !error && entry != end; entry.increment(error)) {
            if (!may_go_on()) return;
            examine(entry->path(), folder.depth + 1);
        }
        if (error) ++sample_.skipped_count;
    }

    void examine(const fs::path& path, int depth) {
        ++examined_;
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) {
            ++sample_.skipped_count;
        } else if (!S_ISDIR(status.st_mode)) {
            ++sample_.file_count;
            // This is the file's length, not the disk blocks it takes, and a file with several
            // hard links counts once for each name.
            sample_.size_bytes = saturating_add(sample_.size_bytes, status.st_size);
        } else if (depth <= limits_.depth) {
            pending_.push_back({path, depth});
        } else {
            ++sample_.skipped_count;
            truncated_ = true;
        }
    }

    const Clock& clock_;
    const std::stop_token stop_;
    const ScanLimits limits_;
    const Duration deadline_;

    std::vector<Folder> pending_;
    DirSizeSample sample_;
    int64_t examined_ = 0;
    bool truncated_ = false;
};

}  // namespace

DirSizeSample measure_directory(const fs::path& root, const Clock& clock, std::stop_token stop,
                                const ScanLimits& limits) {
    const int64_t started_at = clock.unix_seconds();
    auto sample = Walk(clock, std::move(stop), limits).measure(root);
    sample.started_at = started_at;
    sample.finished_at = clock.unix_seconds();
    return sample;
}

}  // namespace tavik::sentry
