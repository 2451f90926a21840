// A staging note is outside input to the start that reads it: whatever it names, it deletes only a folder that a run
// of ours made, of one step with our prefix under an absolute parent, and that holds the proof that run left in it.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/process.h"
#include "base/staging_folders.h"
#include "support/dead_run.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

struct stat identity_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

/// The note of a staging folder that a process that is gone made and noted, as a run that was killed leaves it.
Json left_by_a_killed_run(const fs::path& parent, const StagingRecords& records) {
    left_by_a_dead_run(parent, records);
    const auto notes = names_in(records.folder());
    EXPECT_EQ(notes.size(), 1U);
    return must(parse_json(must(read_file(records.folder() / notes.at(0)))));
}

/// None once the folder is gone.
size_t files_left(const fs::path& folder) {
    return path_exists(folder) ? files_below(folder).size() : 0;
}

fs::path folder_named_by(const Json& note) {
    return fs::path(hex_decode(note["parent"].get<std::string>()).value()) / note["name"].get<std::string>();
}

TEST(StagingNotes, DeleteOnlyAFolderThatProvesToBeTheOneARunOfOursMade) {
    const TempHome home;
    const StagingRecords records(home / "data/staging");
    fs::create_directories(home / "out");
    // A process whose working folder is the person's, as the program's own is.
    home.write("Home/app.db", "the vault");
    auto in_home = must(ChildProcess::start({.program = "sleep", .args = {"600"}, .cwd = home / "Home"},
                                            {.in = Stdio::Null, .out = Stdio::Null}));
    const auto relative_home = fs::relative(home.path(), fs::current_path());
    ASSERT_TRUE(relative_home.is_relative());

    // A dead run's staging folder, removed and made again by the person under its name, which on ext4 takes the
    // same inode at the first try; its note is moved to the new folder's inode here, on any file system.
    const auto dead = left_by_a_killed_run(home / "out", records);
    const auto remade = folder_named_by(dead);
    const auto remade_note = records.folder() / names_in(records.folder()).at(0);
    fs::remove_all(remade);
    home.write(remade.lexically_relative(home.path()) / "theirs.txt", "the person's");
    auto same_inode = dead;
    same_inode["device"] = identity_of(remade).st_dev;
    same_inode["inode"] = identity_of(remade).st_ino;
    must(write_file_atomically(remade_note, dump_json(same_inode)));

    const struct {
        std::string name;
        fs::path victim;
        fs::path parent;
        fs::path step;
    } planted[] = {
        {"~/Documents named directly", home / "Documents", home.path(), "Documents"},
        {"parent / with a name through a working folder", home / "Home", "/",
         fmt::format("proc/{}/cwd/.", in_home.pid())},
        {"a relative parent", home / "Relative", relative_home, "Relative"},
        {"a name with /", home / "Slashed", "/", (home / "Slashed").relative_path()},
    };
    std::vector<size_t> before;
    for (size_t index = 0; index < std::size(planted); ++index) {
        const auto& plant = planted[index];
        home.write(plant.victim.lexically_relative(home.path()) / "keep.txt", "the person's");
        before.push_back(files_below(plant.victim).size());
        const auto victim = identity_of(plant.victim);
        const auto parent = identity_of(fs::current_path() / plant.parent);
        // As the note of a run that died, every field of it true.
        auto note = dead;
        note["parent"] = hex_encode(plant.parent.native());
        note["parent_device"] = parent.st_dev;
        note["parent_inode"] = parent.st_ino;
        note["name"] = plant.step.native();
        note["device"] = victim.st_dev;
        note["inode"] = victim.st_ino;
        const auto name = fmt::format("{}-planted-{}.json", note["pid"].get<uint64_t>(), index);
        must(write_file_atomically(records.folder() / name, dump_json(note)));
    }

    const auto swept = records.sweep();
    std::printf("%zu folders removed\n", swept.removed.size());
    for (size_t index = 0; index < std::size(planted); ++index) {
        const auto& plant = planted[index];
        const auto left = files_left(plant.victim);
        std::printf("%s: %zu of %zu files left\n", plant.name.c_str(), left, before[index]);
        EXPECT_EQ(left, before[index]) << plant.name;
    }
    const auto remade_left = files_left(remade);
    std::printf("a staging folder made again by the person: %zu of 1 files left\n", remade_left);
    EXPECT_EQ(remade_left, 1U);
    EXPECT_EQ(home.read("Home/app.db"), "the vault");
    EXPECT_EQ(swept.removed, std::vector<fs::path>{});
    EXPECT_EQ(swept.failures.size(), std::size(planted) + 1);
    EXPECT_EQ(names_in(records.folder()), std::vector<std::string>{}) << "a note that proves nothing is dropped";
}

}  // namespace
}  // namespace tavik::test
