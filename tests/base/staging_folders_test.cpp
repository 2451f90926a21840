#include "base/staging_folders.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

#include "base/encoding.h"
#include "base/process.h"
#include "support/dead_run.h"
#include "support/file_rights.h"
#include "support/places.h"
#include "support/results.h"
#include "support/stalled_share.h"

namespace tavik::test {
namespace {

using Seconds = std::chrono::duration<double>;

UniqueFd held(const fs::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

/// The one note in the folder, its path and its record.
std::pair<fs::path, Json> the_note(const StagingRecords& records) {
    const auto notes = names_in(records.folder());
    EXPECT_EQ(notes.size(), 1U);
    const auto path = records.folder() / notes.at(0);
    return {path, must(parse_json(must(read_file(path))))};
}

TEST(StagingFolders, AStartRemovesWhatDeadRunsMadeAndNotedAndNothingElse) {
    const TempHome home;
    const StagingRecords records(home / "data/staging");
    fs::create_directories(home / "out");
    const auto dead = left_by_a_dead_run(home / "out", records);
    // Its name now names a link to another folder.
    const auto linked = left_by_a_dead_run(home / "out", records);
    fs::remove_all(linked);
    home.write("elsewhere/theirs.txt", "theirs");
    fs::create_directory_symlink(home / "elsewhere", linked);
    // A live run's, this one's.
    auto live = must(StagingFolder::create_in(held(home / "out"), home / "out", ".tavik-extract", records));
    must(write_file_atomically(live.reached() / "mine.txt", "mine"));
    EXPECT_EQ(names_in(records.folder()).size(), 3U);

    const auto swept = records.sweep();
    EXPECT_EQ(swept.removed, std::vector<fs::path>{dead});
    EXPECT_EQ(swept.failures, std::vector<std::string>{});
    EXPECT_FALSE(path_exists_or_link(dead));
    EXPECT_EQ(home.read(linked / "theirs.txt"), "theirs");
    EXPECT_EQ(home.read(live.path() / "mine.txt"), "mine");
    EXPECT_EQ(names_in(records.folder()).size(), 1U) << "only the live run's note stays";

    live.remove();
    EXPECT_FALSE(path_exists_or_link(live.path().parent_path()));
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
    fs::rename(alone.path().parent_path(), home / "alone");
    fs::rename(home / "out", home / "moved");

    with_parent.remove();
    alone.remove();
    EXPECT_EQ(names_in(home / "moved"), std::vector<std::string>{});
    EXPECT_EQ(names_in(home / "alone"), std::vector<std::string>{});
    EXPECT_EQ(names_in(records.folder()), std::vector<std::string>{});
}

// A run that made its destination's folders on the way leaves none of them empty behind: those that the person has
// put something in since stay.
TEST(StagingFolders, TheFoldersADeadRunMadeOnTheWayGoWhileTheyAreEmpty) {
    const TempHome home;
    const StagingRecords records(home / "data/staging");
    fs::create_directories(home / "dest");
    left_by_a_dead_run(home / "dest/a/b", records, 1, {home / "dest/a", home / "dest/a/b"});
    left_by_a_dead_run(home / "dest/c/d", records, 1, {home / "dest/c", home / "dest/c/d"});
    home.write("dest/c/theirs.txt", "the person's");

    const auto swept = records.sweep();
    EXPECT_EQ(swept.removed.size(), 2U);
    EXPECT_EQ(swept.failures, std::vector<std::string>{});
    EXPECT_EQ(names_in(home / "dest"), std::vector<std::string>{"c"});
    EXPECT_EQ(names_in(home / "dest/c"), std::vector<std::string>{"theirs.txt"});
}

// The sweep in a child of its own: a parent on a share that doesn't answer holds the child, never the caller, and a
// stop ends it at once, keeping the note for a later start.
TEST(StagingFolders, ASweepApartEndsAtOnceWhenStoppedWhileAShareDoesNotAnswer) {
    const TempHome home;
    const StagingRecords records(home / "data/staging");
    fs::create_directories(home / "out");
    const auto sweeper = program_path("tavik-sweep");

    const auto dead = left_by_a_dead_run(home / "out", records);
    const auto swept = records.sweep_apart(sweeper, {});
    EXPECT_EQ(swept.removed, std::vector<fs::path>{dead});
    EXPECT_FALSE(swept.cut_short);

    const StalledShare share(home / "share");
    left_by_a_dead_run(home / "out", records);
    auto [path, note] = the_note(records);
    note["parent"] = hex_encode((home / "share/out").native());
    must(write_file_atomically(path, dump_json(note)));
    std::stop_source stop;
    std::optional<StagingRecords::Swept> stopped;
    std::jthread sweeping([&] { stopped = records.sweep_apart(sweeper, stop.get_token()); });
    // Stopped even when it never got there, or the sweep would wait on the share for as long as the test holds it.
    EXPECT_TRUE(share.await_held(1, 30s)) << "the sweep never reached the share";
    const auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    sweeping.join();
    const Seconds took = std::chrono::steady_clock::now() - asked;
    std::printf("a sweep held by a share that doesn't answer ended %.3f s after it was stopped\n", took.count());
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->cut_short);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(names_in(records.folder()).size(), 1U) << "the note stays for a later start";
}

}  // namespace
}  // namespace tavik::test

namespace tavik::test {
namespace {

/// Mounts `from` at `at` for as long as it lives, in the test's own mount namespace.
class BindMount {
public:
    BindMount(const fs::path& from, const fs::path& at) : at_(at) {
        fs::create_directories(at);
        if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) refusal_ = std::strerror(errno);
    }
    ~BindMount() {
        if (refusal_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    const std::string& refusal() const { return refusal_; }

private:
    fs::path at_;
    std::string refusal_;
};

// A note that names a folder holding its proof, with the person's folder bind-mounted inside: the sweep removes what
// the run wrote and leaves the mount, and what it shows, as they are.
TEST(StagingFolders, ARemovalNeverLeavesTheMountItStartedOn) {
    const TempHome home;
    const StagingRecords records(home / "data/staging");
    fs::create_directories(home / "out");
    home.write("Documents/report.txt", "the person's");
    const auto noted = left_by_a_dead_run(home / "out", records);
    const BindMount mounted(home / "Documents", noted / "work/inside");
    if (!mounted.refusal().empty()) GTEST_SKIP() << "a bind mount takes root: " << mounted.refusal();
    const auto swept = records.sweep();
    const bool kept = path_exists(home / "Documents/report.txt");
    std::printf("a sweep of a staging folder with a bind mount inside: %zu removed, %zu failures; Documents %s\n",
                swept.removed.size(), swept.failures.size(), kept ? "kept" : "emptied");
    EXPECT_TRUE(kept);
    EXPECT_EQ(home.read("Documents/report.txt"), "the person's");
    EXPECT_FALSE(path_exists(noted / "work/0.txt")) << "what the run wrote goes";
    EXPECT_EQ(names_in(records.folder()).size(), 1U) << "the note stays while something of its folder does";
}

// Whether a folder lies in ours is told by climbing from it as a path alone, and a folder that one may pass but not
// read is no reason to think so; one that doesn't stand yet, then "..", leads back to the folder above it; and a bind
// mount of a folder inside ours is ours wherever it is mounted.
TEST(OwnFolders, AreToldByWhereAPathLeadsAndWhatAMountShows) {
    const TempHome home;
    const auto data = home / ".local/share/com.brontex.tavik";
    fs::create_directories(data / "logs");
    fs::create_directories(home / ".com.brontex.tavik");
    const auto own = OwnFolders::found({data, home / ".com.brontex.tavik"});
    fs::create_directories(home / "shut/open");
    fs::permissions(home / "shut", fs::perms(0311));
    const BindMount mounted(data / "logs", home / "mounted");
    if (!mounted.refusal().empty()) GTEST_SKIP() << "a bind mount takes root: " << mounted.refusal();
    const struct {
        fs::path path;
        bool ours;
    } cases[] = {
        {home / "Documents", false},
        {home / "shut/open", false},
        {home / "shut/open/new/deeper", false},
        {home / "Nope/../.local/share/com.brontex.tavik", true},
        {home / "Nope/../.local/share/com.brontex.tavik/staging", true},
        {home / "Nope/../.com.brontex.tavik", true},
        {home / "Nope/deeper/../../.local/share/com.brontex.tavik/new", true},
        {home / "Nope/../Documents", false},
        {data / "logs", true},
        {home / "mounted", true},
        {home / "mounted/new", true},
    };
    for (const auto& [path, ours] : cases) {
        SCOPED_TRACE(path.native());
        const auto by_path = without_file_rights([&] { return own.hold(path); });
        std::printf("%s: %s\n", path.c_str(), by_path ? "ours" : "not ours");
        EXPECT_EQ(by_path, ours);
    }
    for (const auto& [folder, ours] : {std::pair{home / "shut/open", false}, {home / "mounted", true}}) {
        SCOPED_TRACE(folder.native());
        EXPECT_EQ(without_file_rights([&] { return own.hold(held(folder)); }), ours);
    }
    fs::permissions(home / "shut", fs::perms::owner_all);
}

}  // namespace
}  // namespace tavik::test
