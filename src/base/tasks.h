#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/clock.h"

namespace tavik {

/// The token fires when the program exits.
using Task = std::function<void(std::stop_token)>;

/// Runs tasks on threads that it starts as needed, so a task may block without holding others up.
/// With `max_threads` of one, tasks run in the order in which they came.
class TaskPool {
public:
    explicit TaskPool(std::string thread_name, size_t max_threads = std::numeric_limits<size_t>::max());
    ~TaskPool();

    /// False, and the task is dropped, once the pool is stopping.
    bool spawn(Task task);

    /// Fires the tasks' token and waits until all that were accepted have run. Not to be called from a task.
    void stop();
    /// As `stop`, but waits no longer than `within`: false when a task was still running then, whose thread the pool
    /// then can't end, so that the pool must never be destroyed.
    bool stop_within(Duration within);

    /// Waits until no task is queued or running.
    void wait_idle();

private:
    void work(std::list<std::thread>::iterator self);
    void run(const Task& task);

    const std::string thread_name_;
    const size_t max_threads_;
    std::stop_source stop_;

    std::mutex mutex_;
    std::condition_variable work_arrived_;
    std::condition_variable became_idle_;
    std::deque<Task> queue_;
    std::list<std::thread> threads_;
    std::thread retired_;
    size_t running_ = 0;
    bool stopping_ = false;
};

/// False if the token fired before the time was up.
bool sleep_for(Duration duration, std::stop_token stop);
/// `sleep_for`, or what a test puts in its place.
using Pause = std::function<bool(Duration duration, std::stop_token stop)>;

/// A token that fires when either of two others does, or on request.
class EitherStop {
public:
    EitherStop(std::stop_token first, std::stop_token second)
        : first_(std::move(first), Relay{source_}), second_(std::move(second), Relay{source_}) {}

    std::stop_token token() const { return source_.get_token(); }
    void request_stop() { source_.request_stop(); }

private:
    struct Relay {
        std::stop_source target;
        void operator()() { target.request_stop(); }
    };

    std::stop_source source_;
    std::stop_callback<Relay> first_;
    std::stop_callback<Relay> second_;
};

void set_thread_name(const std::string& name);

}  // namespace tavik
