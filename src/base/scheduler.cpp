/*
 * Keeps jobs in a map under one mutex and hands those that are due to the pool, from the timer
 * thread or from settle. Each run ends in finish, which sets the next due time or erases the job,
 * then raises revision_ and wakes the waiters.
 */
#include "base/scheduler.h"

#include "base/scope_exit.h"

namespace tavik {
namespace {

// Waits don't count time spent in suspend, but jobs do: look at the clock again at least this often.
constexpr Duration longest_wait = 5s;

}  // namespace

Scheduler::Scheduler(const Clock& clock, TaskPool& pool)
    : clock_(clock), pool_(pool), timer_([this](std::stop_token stop) { keep_time(stop); }) {}

Scheduler::JobId Scheduler::after(Duration delay, Task task) {
    return add(delay, std::nullopt, std::move(task));
}

Scheduler::JobId Scheduler::every(Duration first_delay, Duration pause, Task round) {
    return add(first_delay, pause, std::move(round));
}

void Scheduler::cancel(JobId id) {
    std::lock_guard lock(mutex_);
    jobs_.erase(id);
}

void Scheduler::settle() {
    std::unique_lock lock(mutex_);
    for (start_due_jobs(); running_ > 0; start_due_jobs()) changed_.wait(lock);
}

Scheduler::JobId Scheduler::add(Duration delay, std::optional<Duration> pause, Task task) {
    std::lock_guard lock(mutex_);
    jobs_.emplace(++last_id_, Job{clock_.uptime() + delay, pause, std::move(task)});
    ++revision_;
    changed_.notify_all();
    return last_id_;
}

void Scheduler::keep_time(std::stop_token stop) {
    set_thread_name("tavik-scheduler");
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        // The lock is held from the look at the jobs until the wait begins, so no change slips in
        // between; a later one makes revision_ differ from `seen`.
        changed_.wait_for(lock, stop, start_due_jobs(), [this, seen = revision_] { return revision_ != seen; });
    }
}

Duration Scheduler::start_due_jobs() {
    const auto now = clock_.uptime();
    auto wait = longest_wait;
    for (auto& [id, job] : jobs_) {
        if (job.running) continue;
        if (job.due > now) {
            wait = std::min(wait, job.due - now);
            continue;
        }
        // The task is copied because cancel may erase the job during the run. finish needs the
        // mutex held here, so running_ goes up before it comes down. If spawn refuses, the job
        // stays due for the next pass.
        job.running = pool_.spawn([this, id = id, task = job.task](std::stop_token stop) {
            const ScopeExit done([&] { finish(id); });
            task(stop);
        });
        if (job.running) ++running_;
    }
    return wait;
}

void Scheduler::finish(JobId id) {
    std::lock_guard lock(mutex_);
    // A job cancelled during its run is no longer found, yet running_ must still fall or settle
    // would never return. With a pause of 10s, a round lasting from 0s to 3s is next due at 13s.
    if (const auto found = jobs_.find(id); found != jobs_.end() && found->second.pause) {
        found->second.due = clock_.uptime() + *found->second.pause;
        found->second.running = false;
    } else {
        jobs_.erase(id);
    }
    --running_;
    ++revision_;
    changed_.notify_all();
}

}  // namespace tavik
