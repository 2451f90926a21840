#pragma once

#include <poll.h>

#include <optional>
#include <stop_token>
#include <vector>

#include "base/clock.h"
#include "base/files.h"

namespace tavik {

/// A moment by which something must be done, or none: on real time, or on the uptime of a clock that tests move.
class Deadline {
public:
    explicit Deadline(std::optional<Duration> timeout = {}, const Clock* clock = nullptr);

    /// Never negative; nothing when there is no limit.
    std::optional<Duration> remaining() const;
    bool passed() const { return remaining() == Duration::zero(); }

private:
    std::chrono::nanoseconds now() const;

    const Clock* clock_;
    std::optional<std::chrono::nanoseconds> end_;
};

/// poll(2) under one deadline and stop token, for any number of rounds.
class Poller {
public:
    enum class Outcome { Ready, TimedOut, Stopped };

    explicit Poller(std::optional<Duration> timeout = {}, std::stop_token stop = {});

    /// Fills in `revents`. Negative descriptors are ignored.
    Result<Outcome> wait(std::vector<pollfd>& watched);
    Result<Outcome> wait(int descriptor, short events);

private:
    struct Waker {
        int descriptor;
        void operator()() const;
    };

    Deadline deadline_;
    std::stop_token stop_;
    UniqueFd wake_;
    std::stop_callback<Waker> on_stop_;
};

}  // namespace tavik
