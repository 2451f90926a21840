#pragma once

#include <atomic>

#include "base/scheduler.h"
#include "desktop/interface_settings.h"
#include "sentry/watch_list.h"

namespace tavik::sentry {

/// Samples the size of every enabled directory, hourly and on request.
class Scanner {
public:
    Scanner(WatchList& watched, const desktop::InterfaceSettings& settings, const Clock& clock)
        : watched_(watched), settings_(settings), clock_(clock) {}

    void start(Scheduler& scheduler);

    /// Runs a pass whatever the user's switch says; false, at once, if one is already running.
    bool scan_now(std::stop_token stop);
    bool is_scanning() const { return scanning_; }

private:
    void prune();
    size_t scan_all_watched_dirs(std::stop_token stop);
    Status scan(const WatchedDir& dir, std::stop_token stop);

    WatchList& watched_;
    const desktop::InterfaceSettings& settings_;
    const Clock& clock_;
    std::atomic<bool> scanning_ = false;
};

}  // namespace tavik::sentry
