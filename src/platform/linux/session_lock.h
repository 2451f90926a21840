#pragma once

#include <functional>

#include "platform/linux/bus.h"

namespace tavik::platform {

/// The locking of the session, as logind and the screen savers report it. One lock is often reported two or three
/// times (logind is asked to lock, the locker shows, and logind hears that it did): the watch hears one.
class SessionLockWatch {
public:
    /// `on_lock` runs on the main loop.
    explicit SessionLockWatch(std::function<void()> on_lock) : on_lock_(std::move(on_lock)) {}

    /// Once. On the bus that can't be reached nothing is watched.
    void start();

private:
    void watch_logind(const Bus& bus);
    void watch_screen_savers(const Bus& bus);
    void report(bool locked);

    std::function<void()> on_lock_;
    // GLib closes a connection that nobody holds, and its subscriptions with it.
    std::optional<Bus> system_bus_;
    std::optional<Bus> session_bus_;
    // Touched on the main loop alone.
    bool locked_ = false;
    std::chrono::steady_clock::time_point locked_at_;
};

}  // namespace tavik::platform
