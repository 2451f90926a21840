#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/clock.h"

namespace tavik::test {

/// The longest time the main loop went without turning while it was watched: a beat is posted every few
/// milliseconds, and each beat that comes late adds how late it was. `Loop` is anything with
/// `post(work, delay)`, the program's main loop in a test of real pages.
template <class Loop>
class MainLoopStall {
public:
    explicit MainLoopStall(Loop& loop, Duration beat = 5ms) : loop_(loop), state_(std::make_shared<State>()) {
        state_->beat = beat;
        schedule(loop_, state_);
    }
    ~MainLoopStall() { state_->stopped = true; }
    MainLoopStall(const MainLoopStall&) = delete;
    MainLoopStall& operator=(const MainLoopStall&) = delete;

    /// The longest wait beyond one beat so far.
    Duration longest() const {
        std::lock_guard lock(state_->mutex);
        return state_->longest;
    }

    /// Starts counting again from now, for a test that measures one step after its set-up.
    void reset() {
        std::lock_guard lock(state_->mutex);
        state_->longest = {};
    }

private:
    struct State {
        Duration beat{};
        std::atomic<bool> stopped = false;
        mutable std::mutex mutex;
        Duration longest{};
    };

    static void schedule(Loop& loop, const std::shared_ptr<State>& state) {
        const auto posted = std::chrono::steady_clock::now();
        loop.post(
            [&loop, state, posted] {
                if (state->stopped) return;
                const auto late = std::chrono::steady_clock::now() - posted - state->beat;
                {
                    std::lock_guard lock(state->mutex);
                    state->longest = std::max(state->longest, std::chrono::duration_cast<Duration>(late));
                }
                schedule(loop, state);
            },
            state->beat);
    }

    Loop& loop_;
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
