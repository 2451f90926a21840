#include "base/staging_folders.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

UniqueFd held(const fs::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

/// A staging folder with a file in it, as a run that was killed leaves it: made and noted by a process that is gone.
fs::path left_by_a_dead_run(const fs::path& parent, const StagingRecords& records) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    const pid_t run = ::fork();
    if (run == 0) {
        ::close(ends[0]);
        auto made = StagingFolder::create_in(held(parent), parent, ".tavik-extract", records);
        if (made && write_file_atomically(made->reached() / "plain.txt", "plaintext")) {
            (void)!::write(ends[1], made->path().c_str(), made->path().native().size());
        }
        // Ends as a kill would end it, before anything is removed.
        _exit(0);
    }
    ::close(ends[1]);
    const UniqueFd report(ends[0]);
    const auto made = must(read_up_to(report, 4096));
    ::waitpid(run, nullptr, 0);
    EXPECT_FALSE(made.empty());
    return made;
}

TEST(StagingFolders, AStartRemovesWhatDeadRunsMadeAndNotedAndNothingElse) {
    const TempHome home;
    const StagingRecords records(home / "data/staging");
    fs::create_directories(home / "out");
    const auto dead = left_by_a_dead_run(home / "out", records);
    // Its name now names another folder, or a link to one.
    const auto replaced = left_by_a_dead_run(home / "out", records);
    home.write("theirs/theirs.txt", "theirs");
    fs::remove_all(replaced);
    fs::rename(home / "theirs", replaced);
    const auto linked = left_by_a_dead_run(home / "out", records);
    fs::remove_all(linked);
    home.write("elsewhere/theirs.txt", "theirs");
    fs::create_directory_symlink(home / "elsewhere", linked);
    // A live run's, this one's.
    auto live = must(StagingFolder::create_in(held(home / "out"), home / "out", ".tavik-extract", records));
    must(write_file_atomically(live.reached() / "mine.txt", "mine"));
    EXPECT_EQ(names_in(records.folder()).size(), 4U);

    const auto swept = records.sweep();
    EXPECT_EQ(swept.removed, std::vector<fs::path>{dead});
    EXPECT_EQ(swept.failures, std::vector<std::string>{});
    EXPECT_FALSE(path_exists_or_link(dead));
    EXPECT_EQ(home.read(replaced / "theirs.txt"), "theirs");
    EXPECT_EQ(home.read(linked / "theirs.txt"), "theirs");
    EXPECT_EQ(home.read(live.path() / "mine.txt"), "mine");
    EXPECT_EQ(names_in(records.folder()).size(), 1U) << "only the live run's note stays";

    live.remove();
    EXPECT_FALSE(path_exists_or_link(live.path()));
    EXPECT_EQ(names_in(records.folder()), std::vector<std::string>{});
    EXPECT_EQ(records.sweep().removed, std::vector<fs::path>{});
}

// What was staged goes from wherever it went: with its parent, or moved out of it alone.
TEST(StagingFolders, AreRemovedWhereverTheyWereMoved) {
    const TempHome home;
    const StagingRecords records(home / "staging");
    fs::create_directories(home / "out");
    auto with_parent = must(StagingFolder::create_in(held(home / "out"), home / "out", ".tavik-stage", records));
    auto alone = must(StagingFolder::create_in(held(home / "out"), home / "out", ".tavik-stage", records));
    for (const auto* staging : {&with_parent, &alone}) {
        must(write_file_atomically(staging->reached() / "plain.txt", "plaintext"));
        fs::create_directories(staging->reached() / "deeper/still");
    }
    fs::rename(alone.path(), home / "alone");
    fs::rename(home / "out", home / "moved");

    with_parent.remove();
    alone.remove();
    EXPECT_EQ(names_in(home / "moved"), std::vector<std::string>{});
    EXPECT_EQ(names_in(home / "alone"), std::vector<std::string>{});
    EXPECT_EQ(names_in(records.folder()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavik::test
