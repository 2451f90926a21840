#pragma once

#include <map>
#include <optional>

#include "base/clock.h"
#include "base/tasks.h"

namespace tavik {

/// Starts tasks on a pool when their time has come. Stop the pool before the scheduler goes away.
class Scheduler {
public:
    using JobId = uint64_t;

    Scheduler(const Clock& clock, TaskPool& pool);

    JobId after(Duration delay, Task task);
    /// The pause counts from the end of a round, so rounds never overlap.
    JobId every(Duration first_delay, Duration pause, Task round);
    /// A run that has begun is not interrupted.
    void cancel(JobId id);

    /// Starts what is due and waits for those jobs to end: what a test calls after moving its clock.
    void settle();

private:
    struct Job {
        Duration due;
        std::optional<Duration> pause;
        Task task;
        bool running = false;
    };

    JobId add(Duration delay, std::optional<Duration> pause, Task task);
    void keep_time(std::stop_token stop);
    /// Returns the time until the next job is due.
    Duration start_due_jobs();
    void finish(JobId id);

    const Clock& clock_;
    TaskPool& pool_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<JobId, Job> jobs_;
    JobId last_id_ = 0;
    uint64_t revision_ = 0;
    size_t running_ = 0;
    std::jthread timer_;
};

}  // namespace tavik
