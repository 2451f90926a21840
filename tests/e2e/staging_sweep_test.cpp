// A start removes what killed runs left, beside the start and off its way: a leftover of many entries, or one on a
// share that doesn't answer, holds neither the start nor the quit.

#include <fcntl.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/staging_folders.h"
#include "support/dead_run.h"
#include "support/driver.h"
#include "support/results.h"
#include "support/stalled_share.h"

namespace tavik::test {
namespace {

using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

/// A staging folder that a run that was killed left in `parent`, noted where the program's runs note theirs.
fs::path left_by_a_killed_run(const TempHome& home, const fs::path& parent, size_t entries) {
    fs::create_directories(parent);
    return left_by_a_dead_run(parent, StagingRecords(home.folders().app_data() / "staging"), entries);
}

/// How long the program took to be ready, and to end once asked.
struct Run {
    Seconds ready{};
    Seconds quit{};
    int code = -1;
};

template <class WhileUp>
Run run_program(const TempHome& home, const WhileUp& while_up) {
    Run run;
    const auto started = Clock::now();
    Driver program(home);
    run.ready = Clock::now() - started;
    while_up(program);
    const auto asked = Clock::now();
    run.code = program.quit();
    run.quit = Clock::now() - asked;
    return run;
}

TEST(StagingSweep, ALeftoverOfManyEntriesGoesBesideTheStart) {
    const TempHome home;
    const auto clean = run_program(home, [](const Driver&) {});
    constexpr size_t entries = 30'006;
    const auto left = left_by_a_killed_run(home, home / "out", entries);
    Seconds swept{};
    const auto with_leftover = run_program(home, [&](const Driver&) {
        // The removal costs what the disk takes for 30,006 unlinks of files with data: about 3 s alone, and as long
        // as `rm -rf` of the same tree beside a storm of fsyncs (23 s and more here). The start's time is the bound.
        const auto started = Clock::now();
        EXPECT_TRUE(eventually([&] { return notes_swept_now(home); }, 300s));
        swept = Clock::now() - started;
    });
    std::printf(
        "ready %.2f s after a start with %zu entries left by a killed run, %.2f s clean; the leftover %s "
        "%.2f s after the start was ready\n",
        with_leftover.ready.count(), entries, clean.ready.count(),
        path_exists(left) ? "stayed" : "went beside the start,", swept.count());
    EXPECT_EQ(with_leftover.code, 0);
    EXPECT_FALSE(path_exists(left));
}

TEST(StagingSweep, ALeftoverOnAShareThatDoesNotAnswerHoldsNeitherTheStartNorTheQuit) {
    const TempHome home;
    // Made where it can be, and noted as made in the share: an extraction into the share, killed, the share gone since.
    left_by_a_killed_run(home, home / "out", 1);
    const auto notes = home.folders().app_data() / "staging";
    const auto note_path = notes / names_in(notes).at(0);
    auto note = must(parse_json(must(read_file(note_path))));
    note["parent"] = hex_encode((home / "share/out").native());
    must(write_file_atomically(note_path, dump_json(note)));
    const StalledShare share(home / "share");

    // Quit once the share holds the sweep's look, which no kill then ends until the share goes.
    const auto run = run_program(
        home, [&](const Driver&) { EXPECT_TRUE(share.await_held(1, 30s)) << "the sweep never reached the share"; });
    std::printf("with a leftover on a share that doesn't answer: ready in %.2f s, ended %.2f s after the quit\n",
                run.ready.count(), run.quit.count());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(names_in(notes).size(), 1U) << "the note waits for a start that reaches the share";
}

}  // namespace
}  // namespace tavik::test
