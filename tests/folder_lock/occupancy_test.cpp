/*
 * Runs sleep and tail as real child processes in and around a temporary folder, then checks which
 * of them folder_holders reports and which refuse_open_files names. A child needs time to enter
 * its folder and open its file, so the test polls until both expected holders show before it
 * judges the rest. Killing the holders must empty the list and lift the refusal.
 */
#include "folder_lock/policy/occupancy.h"

#include "support/eventually.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace folder_lock;

ChildProcess start_in(const fs::path& cwd, std::string program, std::vector<std::string> args) {
    return must(ChildProcess::start({.program = std::move(program), .args = std::move(args), .cwd = cwd},
                                    {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null}));
}

// Picks one child out of the whole list, so that each expectation speaks of a single process.
std::optional<FolderHolder> holder(const fs::path& folder, pid_t pid) {
    for (const auto& found : folder_holders(folder)) {
        if (found.pid == pid) return found;
    }
    return std::nullopt;
}

TEST(Occupancy, ProgramsWorkingInsideOrHoldingFilesOpenAndNoOthers) {
    TempHome home;
    const auto folder = home / "vault";
    home.write("vault/sub/notes.txt", "plain");
    home.write("vaulted/other.txt", "next door");
    home.write("vault (deleted)/beside.txt", "named as the kernel marks a folder that went");

    auto shell = start_in(folder / "sub", "/bin/sleep", {"60"});
    auto reader = start_in(home.path(), "/usr/bin/tail", {"-f", (folder / "sub/notes.txt").string()});
    auto neighbour = start_in(home / "vaulted", "/usr/bin/tail", {"-f", "other.txt"});
    auto marked = start_in(home / "vault (deleted)", "/usr/bin/tail", {"-f", "beside.txt"});

    // Assigned inside the poll and read after it, so the checks below see the answers that met the
    // condition.
    std::optional<FolderHolder> working, reading;
    ASSERT_TRUE(eventually([&] {
        working = holder(folder, shell.pid());
        reading = holder(folder, reader.pid());
        return working && reading && reading->open_files > 0;
    }));
    EXPECT_TRUE(working->working_directory);
    EXPECT_EQ(working->open_files, 0u);
    EXPECT_EQ(working->name, "sleep");
    EXPECT_FALSE(reading->working_directory);
    EXPECT_FALSE(holder(folder, neighbour.pid())) << "a folder whose name only begins the same";
    EXPECT_FALSE(holder(folder, marked.pid())) << "a folder named as the kernel marks the folder when it is gone";

    // sleep only stands in the folder and has no file open there, so the refusal must name tail
    // alone.
    const auto refusal = refuse_open_files(folder, folder_holders(folder));
    ASSERT_FALSE(refusal);
    EXPECT_THAT(refusal.error().message(), ::testing::HasSubstr(fmt::format("tail（PID {}）", reader.pid())));
    EXPECT_THAT(refusal.error().message(), ::testing::Not(::testing::HasSubstr("sleep")));

    reader.kill();
    shell.kill();
    EXPECT_TRUE(eventually([&] { return folder_holders(folder).empty(); }));
    EXPECT_TRUE(refuse_open_files(folder, folder_holders(folder)));
}

}  // namespace
}  // namespace tavik::test
