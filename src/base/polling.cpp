/*
 * Turns a timeout into a fixed end moment and polls descriptors against it, round after round. A
 * stop request writes to an eventfd that joins each poll, so a blocked wait wakes. Nothing reads
 * that eventfd, so it stays readable.
 */
#include "base/polling.h"

#include <sys/eventfd.h>

#include "base/numbers.h"

namespace tavik {
namespace {

using Steady = std::chrono::steady_clock;

/// Longer limits would overflow the clock.
constexpr Duration as_good_as_never = std::chrono::years(100);

}  // namespace

Deadline::Deadline(std::optional<Duration> timeout, const Clock* clock) : clock_(clock) {
    if (timeout && *timeout < as_good_as_never) end_ = now() + *timeout;
}

std::chrono::nanoseconds Deadline::now() const {
    if (clock_) return clock_->uptime();
    return Steady::now().time_since_epoch();
}

std::optional<Duration> Deadline::remaining() const {
    if (!end_) return std::nullopt;
    // Rounded up, so that zero means the moment has come and not that less than one tick is left.
    return std::max(Duration::zero(), std::chrono::ceil<Duration>(*end_ - now()));
}

void Poller::Waker::operator()() const {
    eventfd_write(descriptor, 1);
}

// The callback may run while it is being constructed, so `wake_` must exist before it and close
// after it.
Poller::Poller(std::optional<Duration> timeout, std::stop_token stop)
    : deadline_(timeout),
      stop_(std::move(stop)),
      wake_(stop_.stop_possible() ? eventfd(0, EFD_CLOEXEC) : -1),
      on_stop_(stop_, Waker{wake_.get()}) {}

Result<Poller::Outcome> Poller::wait(std::vector<pollfd>& watched) {
    if (stop_.stop_possible() && !wake_) return os_error(EMFILE);
    for (;;) {
        const auto remaining = deadline_.remaining();
        watched.push_back({.fd = wake_.get(), .events = POLLIN});
        // A limit past int's range is cut, and the loop then polls again for the rest.
        const int ready =
            poll(watched.data(), watched.size(), remaining ? saturating_cast<int>(remaining->count()) : -1);
        watched.pop_back();
        if (ready < 0 && errno != EINTR) return os_error(errno);
        // `remaining` was taken before the poll: a zero timeout still fills in `revents`, but
        // gives TimedOut.
        if (stop_.stop_requested()) return Outcome::Stopped;
        // A descriptor that is always ready must not outlast the deadline.
        if (remaining == Duration::zero()) return Outcome::TimedOut;
        if (ready > 0) return Outcome::Ready;
    }
}

Result<Poller::Outcome> Poller::wait(int descriptor, short events) {
    std::vector<pollfd> watched{{.fd = descriptor, .events = events}};
    return wait(watched);
}

}  // namespace tavik
