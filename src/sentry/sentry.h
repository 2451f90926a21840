#pragma once

#include "base/user_folders.h"
#include "commands/command_table.h"
#include "sentry/discovery.h"
#include "sentry/network_summary.h"
#include "sentry/scanner.h"

namespace tavik::sentry {

/// The directory monitor: watches how the data folders of AI tools grow, and who talks to the Internet.
class Sentry {
public:
    Sentry(store::Database& db, const desktop::InterfaceSettings& settings, const platform::ProcessActivity& processes,
           UserFolders folders, const Clock& clock)
        : folders_(std::move(folders)),
          clock_(clock),
          watched_(db, clock),
          scanner_(watched_, settings, clock),
          network_(processes, clock) {}

    void register_commands(CommandTable& table);
    void start(Scheduler& scheduler) { scanner_.start(scheduler); }

private:
    Result<std::vector<DirCandidate>> unwatched_candidates() const;

    const UserFolders folders_;
    const Clock& clock_;
    WatchList watched_;
    Scanner scanner_;
    NetworkSummary network_;
};

}  // namespace tavik::sentry
