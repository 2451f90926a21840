#pragma once

#include <atomic>
#include <optional>

#include "base/clock.h"
#include "base/result.h"

namespace tavik::desktop {

/// The time after a proof of identity during which secrets may be shown. Time spent in suspend counts.
class RevealWindow {
public:
    static constexpr std::chrono::minutes length{5};

    explicit RevealWindow(const Clock& clock) : clock_(clock) {}

    void open() { deadline_ = clock_.uptime() + length; }
    void clear() { deadline_ = Duration::zero(); }

    /// A second that has begun counts; nothing when closed.
    std::optional<uint64_t> remaining_seconds() const;
    bool is_open() const { return remaining_seconds().has_value(); }

    /// What a command calls before it releases plaintext.
    Status require_reveal_auth() const;

private:
    const Clock& clock_;
    std::atomic<Duration> deadline_{Duration::zero()};
};

}  // namespace tavik::desktop
