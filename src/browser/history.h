#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/tasks.h"
#include "browser/registry.h"
#include "store/database.h"
#include "store/settings.h"

namespace tavik::browser {

/// The browsing history: visits and their titles, written in the order they came, and its pruning and clearing.
class History {
public:
    History(store::Database& db, const store::Settings& settings, TabRegistry& registry, TaskPool& pool,
            const Clock& clock)
        : db_(db), settings_(settings), registry_(registry), pool_(pool), clock_(clock) {}
    History(const History&) = delete;

    /// Counts a visit of the tab's environment to `url`, unless the environment keeps no history.
    void record_visit(TabId id, const std::string& url);
    /// The title of a visit already counted; never a new row.
    void update_title(const std::string& env, const std::string& url, const std::string& title);
    /// At start: visits last seen more than 90 days ago go; how many went.
    Result<uint64_t> prune_expired();
    /// One environment's visits, or everyone's: how many went.
    Result<uint64_t> clear(const std::optional<std::string>& env);
    /// How many visits the environment keeps.
    uint64_t count(const std::string& env);

private:
    /// Runs on the pool after the writes that came before it: a page's title that the engine tells after the load
    /// lands on the row that the load's visit made.
    void write(std::function<void()> write);

    store::Database& db_;
    const store::Settings& settings_;
    TabRegistry& registry_;
    TaskPool& pool_;
    const Clock& clock_;
    std::mutex mutex_;
    std::deque<std::function<void()>> writes_;
    bool writing_ = false;
};

}  // namespace tavik::browser
