/*
 * Checks the pool that runs tasks on its threads and the scheduler that hands it timed work. The
 * first scheduler test moves a manual clock and lets the scheduler settle before counting, so its
 * times are exact; the other waits on the real clock.
 */
#include "base/tasks.h"

#include <latch>

#include "base/scheduler.h"
#include "support/manual_clock.h"
#include "support/results.h"

namespace tavik::test {
namespace {

TEST(TaskPool, GrowsSoThatWaitingTasksStarveNobody) {
    constexpr int count = 50;
    // One more than the tasks, for the test itself. Each task counts down and then sleeps, so a
    // pool that ran fewer than 50 at once would hang here.
    std::latch all_running(count + 1);
    std::atomic<int> stopped = 0;
    TaskPool pool("test");
    for (int i = 0; i < count; ++i) {
        pool.spawn([&](std::stop_token stop) {
            all_running.count_down();
            if (!sleep_for(1h, stop)) ++stopped;
        });
    }
    all_running.arrive_and_wait();
    pool.stop();
    EXPECT_EQ(stopped, count);
    EXPECT_FALSE(pool.spawn([](std::stop_token) {}));
}

TEST(Scheduler, RunsRoundsOnAMovedClockAndSurvivesAFailedOne) {
    ManualClock clock;
    TaskPool pool("test");
    Scheduler scheduler(clock, pool);
    std::atomic<int> rounds = 0;
    const auto rounds_after = [&](Duration time) {
        clock.advance(time);
        scheduler.settle();
        return rounds.load();
    };
    // The first round is due at 60s, the later ones 30s apart. At 689s many periods have passed,
    // yet one round is added: missed rounds are not made up.
    const auto job = scheduler.every(60s, 30s, [&](std::stop_token) {
        if (++rounds == 1) throw std::runtime_error("first round");
    });

    EXPECT_EQ(rounds_after(59s), 0);
    EXPECT_EQ(rounds_after(1s), 1);
    EXPECT_EQ(rounds_after(29s), 1);
    EXPECT_EQ(rounds_after(10min), 2);
    scheduler.cancel(job);
    EXPECT_EQ(rounds_after(10min), 2);
}

TEST(Scheduler, WakesByItselfOnTheRealClock) {
    const SystemClock clock;
    std::latch ran(1);
    TaskPool pool("test");
    Scheduler scheduler(clock, pool);
    const auto start = clock.uptime();
    scheduler.after(20ms, [&](std::stop_token) { ran.count_down(); });
    ran.wait();
    EXPECT_GE(clock.uptime() - start, 20ms);
    pool.stop();
}

}  // namespace
}  // namespace tavik::test
