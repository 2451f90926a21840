/*
 * Runs small shell scripts as children and checks three ways a run can finish: by itself, by its
 * owner letting go of it, and by a stop request. The scripts write to stderr, which is where the
 * line callback and the kept text get their input.
 */
#include "base/child_run.h"

#include <csignal>

#include "support/results.h"
#include "support/small_disk.h"

namespace tavik::test {
namespace {

ProcessSpec shell(std::string script) {
    return {.program = "sh", .args = {"-c", std::move(script)}};
}

// Signal 0 delivers nothing and only looks the pid up. A child that has exited but was not yet
// waited for still counts as there, so true also means it was reaped.
bool is_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(ChildRun, HandsOutItsLinesAndKeepsTheBeginningOfWhatItSaid) {
    std::vector<std::string> lines;
    auto run = must(ChildRun::start(
        shell("printf 'one\\ntwo\\n' >&2; head -c 300 /dev/zero | tr '\\0' x >&2; exit 4"),
        {.on_line = [&](std::string_view line) { lines.emplace_back(line); }, .said_limit = 10, .line_limit = 100}));
    const auto ended = must(run.finish());
    EXPECT_EQ(ended.status.code, 4);
    // The limit of 10 takes "one\n" (4), "two\n" (4) and two of the 300 x's; the closing newline
    // comes on top.
    EXPECT_EQ(ended.said, "one\ntwo\nxx\n");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2], std::string(100, 'x')) << "a long line is cut, and its rest dropped";
}

// The ways a run is left early: its owner stops reading a child that still writes, or never ends the input of one
// that reads; in each the child and what it started are ended, and nothing waits on them.
TEST(ChildRun, LeavingARunEarlyEndsTheChildPromptly) {
    const struct {
        std::string name;
        std::string script;
        ChildRun::Options options;
    } cases[] = {
        {"writing into a full pipe", "echo started >&2; yes", {.out = Stdio::Pipe}},
        {"waiting for input", "echo started >&2; cat >/dev/null", {.in = Stdio::Pipe}},
        {"deaf to the request to end", "trap '' TERM; echo started >&2; while :; do :; done", {.grace = 100ms}},
    };
    for (const auto& [name, script, options] : cases) {
        SCOPED_TRACE(name);
        const auto pid = finishes_within(5s, [&] {
            std::promise<void> started;
            auto given = options;
            // A second set_value would throw, so only the first line fulfils the promise.
            given.on_line = [&, once = true](std::string_view) mutable {
                if (std::exchange(once, false)) started.set_value();
            };
            auto run = must(ChildRun::start(shell(script), given));
            // Once the line arrives the script is past its trap, so TERM is already ignored when
            // the run is left.
            started.get_future().wait();
            // The pid is read before run is destroyed, and that destruction falls within the 5s.
            return run.pid();
        });
        EXPECT_TRUE(is_gone(pid));
    }
}

TEST(ChildRun, AStopEndsTheWaitAndTheChild) {
    std::stop_source stop;
    auto run = must(ChildRun::start(shell("sleep 600"), {}));
    std::jthread stopping([&] { stop.request_stop(); });
    EXPECT_EQ(finishes_within(5s, [&] { return failure_of(run.finish(stop.get_token())); }),
              cancelled().value().message());
}

}  // namespace
}  // namespace tavik::test
