// A start removes what killed runs left, beside the start and off its way: a leftover of many entries, or one on a
// share that doesn't answer, holds neither the start nor the quit.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/staging_folders.h"
#include "support/driver.h"
#include "support/results.h"
#include "support/silent_share.h"

namespace tavik::test {
namespace {

using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

/// A staging folder that a run that was killed left in `parent`, noted where the program's runs note theirs, with
/// `entries` files in it; its path.
fs::path left_by_a_killed_run(const TempHome& home, const fs::path& parent, size_t entries) {
    fs::create_directories(parent);
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    const pid_t run = ::fork();
    if (run == 0) {
        ::close(ends[0]);
        const StagingRecords records(home.folders().app_data() / "staging");
        const UniqueFd held(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        auto staging = StagingFolder::create_in(held, parent, ".tavik-extract", records);
        if (!staging) _exit(1);
        for (size_t entry = 0; entry < entries; ++entry) {
            const auto name = fmt::format("{}.txt", entry);
            const int file = ::openat(staging->folder().get(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (file < 0) _exit(1);
            ::close(file);
        }
        const auto made = staging->path().parent_path();
        (void)!::write(ends[1], made.c_str(), made.native().size());
        _exit(0);
    }
    ::close(ends[1]);
    const UniqueFd report(ends[0]);
    const auto made = must(read_up_to(report, 4096));
    ::waitpid(run, nullptr, 0);
    EXPECT_FALSE(made.empty());
    return made;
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
    const auto with_leftover = run_program(home, [&](const Driver&) { EXPECT_TRUE(notes_swept(home)); });
    std::printf("ready %.2f s after a start with %zu entries left by a killed run, %.2f s clean; the leftover %s\n",
                with_leftover.ready.count(), entries, clean.ready.count(),
                path_exists(left) ? "stayed" : "went beside the start");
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
    const SilentShare share(home / "share");
    TAVIK_REQUIRE_SILENT_SHARE(share);

    const auto run = run_program(home, [](const Driver&) {});
    std::printf("with a leftover on a share that doesn't answer: ready in %.2f s, ended %.2f s after the quit\n",
                run.ready.count(), run.quit.count());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(names_in(notes).size(), 1U) << "the note waits for a start that reaches the share";
}

}  // namespace
}  // namespace tavik::test
