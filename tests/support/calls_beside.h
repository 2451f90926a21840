#pragma once

#include <future>

#include "support/hostile_run.h"
#include "support/page_calls.h"

namespace tavik::test {

/// What a command did while another was asked beside it.
struct CallBeside {
    Answer answer = Answer(Json());
    /// How much this process's peak memory grew meanwhile.
    uint64_t growth = 0;
    /// The slowest answer that the other command gave, and how many it gave.
    Duration slowest{};
    size_t asked = 0;
};

/// Invokes `command` on a thread of its own, and meanwhile calls `ask` again and again until the command answers:
/// each time as soon as the one before has answered, or once the command has had `pause` more to answer.
template <class Ask>
CallBeside call_beside(const PageCalls& calls, const std::string& command, const Json& args, Ask ask,
                       Duration pause = {}) {
    reset_peak_resident();
    const auto resting = resident_bytes();
    auto running = std::async(std::launch::async, [&] { return calls.invoke(command, args); });
    CallBeside run;
    do {
        const auto asked = std::chrono::steady_clock::now();
        ask();
        run.slowest =
            std::max(run.slowest, std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - asked));
        ++run.asked;
    } while (running.wait_for(pause) != std::future_status::ready);
    run.answer = running.get();
    run.growth = peak_resident_bytes() - resting;
    return run;
}

}  // namespace tavik::test
