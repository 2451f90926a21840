#pragma once

#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "base/tasks.h"

namespace tavik::platform {

/// A value on its way from the main loop to a thread that may give up waiting for it.
template <class T>
class Handover {
public:
    void give(T value) {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = std::move(value);
        given_.notify_all();
    }

    std::optional<T> wait(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        given_.wait(lock, stop, [this] { return value_.has_value(); });
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any given_;
    std::optional<T> value_;
};

/// The thread that owns the toolkit. It never waits and never runs the program's own code: what it has to tell
/// goes to a second thread, in order.
class MainLoop {
public:
    /// On the thread that will call `run`.
    MainLoop();

    /// Turns until `program`, which gets a thread of its own, has returned.
    void run(const std::function<void()>& program);

    void post(std::function<void()> work, Duration delay = {});

    /// Whether this is the thread that turns the loop, which must never wait for it.
    bool is_current() const { return std::this_thread::get_id() == owner_; }

    /// Waits for the result.
    template <class Work>
    auto call(Work work) {
        if (std::this_thread::get_id() == owner_) return work();
        const auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

    /// Announcements are held back until they are started, and dropped once they are stopped.
    void announce(std::function<void()> announcement);
    void start_announcing();
    void stop_announcing();

private:
    const std::thread::id owner_ = std::this_thread::get_id();
    std::stop_source held_back_;
    TaskPool announcer_{"tavik-desktop", 1};
};

}  // namespace tavik::platform
