/*
 * Kills the program that serves a mounted folder and checks what the next start finds. The first
 * test drives a separate worker program through its commands: create, lock, serve, reconcile and
 * state. The later ones use a fixture that holds a cipher folder and a view, and a mount worker
 * that is crashed and started on them. Between crash and restart they look at the disk, the mount
 * table, the mode of the folder beneath and the saved index.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json.h"
#include "folder_lock/mount/test_mount.h"
#include "folder_lock/test_folders.h"
#include "folder_lock/volume/dir_index.h"
#include "folder_lock/volume/volume.h"
#include "support/eventually.h"

// The program killed while a mounted folder has files open, and started again.
namespace tavik::test {
namespace {

constexpr std::string_view marker = "plaintext-marker-7f3a";

// The home goes in front of the command, as each run is a new process that knows the folder only
// by what is stored there.
std::string folder_worker(const fs::path& home, std::vector<std::string> args) {
    args.insert(args.begin(), home.native());
    return output_of(program_path("folder_worker").native(), std::move(args));
}

bool holds_marker(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const auto bytes = read_file(entry.path());
        // An unreadable file throws, so that it can't pass for one without the marker.
        if (!bytes) throw std::runtime_error(entry.path().native());
        if (bytes->find(marker) != std::string::npos) return true;
    }
    return false;
}

TEST(MountCrash, LeavesNoMountAndNoPlaintextAndTheFolderLockedWithWhatWasClosed) {
    TAVIK_REQUIRE_FUSE();
    TempHome home;
    const auto folder = home / "work";
    write_with(folder / "notes.txt", fmt::format("{} before", marker), 0644, 1700000000);
    const auto id = must(parse_json(folder_worker(home.path(), {"create-mount", folder.native()})))["folder"]["id"]
                        .get<std::string>();
    folder_worker(home.path(), {"lock", id});

    // Both pipes are needed: the output announces the mount, and closing the input later ends the
    // serving.
    auto serving = must(ChildProcess::start(
        {.program = program_path("folder_worker").native(), .args = {home.path().native(), "serve", id}},
        {.in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Inherit}));
    // Waits for the mount, since a file written earlier would land in the bare folder beneath it.
    ASSERT_EQ(must(serving.output().read_line(60s)), "mounted");
    must(write_file_atomically(folder / "closed.txt", fmt::format("{} closed", marker)));
    // Appends, so that the unsaved bytes come after the text that was there before the lock and
    // leave that text whole.
    const int held = ::open((folder / "notes.txt").c_str(), O_RDWR | O_APPEND);
    ASSERT_GE(held, 0);
    ASSERT_GT(::write(held, " unsaved", 8), 0);
    // The program alone, as a crash ends it; its mount stays behind, dead, until the reconcile.
    ::kill(serving.pid(), SIGKILL);
    // Waits until the process is gone, so that the reconcile doesn't meet one that is still
    // ending.
    serving.wait(30s);
    ::close(held);

    folder_worker(home.path(), {"reconcile"});
    for (const auto& mount : folder_lock::mount::read_mount_table()) EXPECT_NE(mount.mount_point, folder);
    const auto state = must(parse_json(folder_worker(home.path(), {"state", id})));
    EXPECT_EQ(state["state"], "locked");
    EXPECT_TRUE(names_in(folder).empty());
    EXPECT_FALSE(holds_marker(folder));
    EXPECT_FALSE(holds_marker(home / "work.tvkvault"));

    auto again = must(ChildProcess::start(
        {.program = program_path("folder_worker").native(), .args = {home.path().native(), "serve", id}},
        {.in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Inherit}));
    ASSERT_EQ(must(again.output().read_line(60s)), "mounted");
    EXPECT_EQ(must(read_file(folder / "closed.txt")), fmt::format("{} closed", marker));
    // Only the first 28 characters are compared: 21 of the marker and 7 of " before". The file was
    // never closed before the kill, so " unsaved" may or may not follow them.
    EXPECT_EQ(must(read_file(folder / "notes.txt")).substr(0, marker.size() + 7), fmt::format("{} before", marker));
    // The end of its input makes the worker lock the folder and exit, which the state below
    // confirms.
    again.close_input();
    again.wait(60s);
    EXPECT_EQ(must(parse_json(folder_worker(home.path(), {"state", id})))["state"], "locked");
}

}  // namespace
}  // namespace tavik::test

namespace tavik::test {
namespace {

/// 0, or why a file could not be written by its path.
int write_by_path(const fs::path& path, std::string_view bytes) {
    // The descriptor closes on return, after errno has been taken, so the result tells of the open
    // and the write but not of the close.
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!file) return errno;
    if (::write(file.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return errno;
    return 0;
}

bool saved_index_names(const fs::path& cipher, std::string_view name) {
    // Without this a poll could be answered from an index loaded earlier, and the save that it
    // waits for would go unseen. An index that can't be loaded counts as not naming the file, and
    // the caller asks again.
    folder_lock::clear_dir_index_cache();
    const auto index = folder_lock::load_dir_index(volume_test_key(), cipher);
    return index && (*index)->find(name) != nullptr;
}

/// A volume and the folder it is mounted at, for the mount worker.
class CrashedMount : public ::testing::Test {
protected:
    void SetUp() override {
        must(create_private_folders(cipher));
        must(create_folders(view));
    }

    // Declared first because the two paths are built from it.
    TempHome home;
    fs::path cipher = home / "vault.tvkvault";
    fs::path view = home / "vault";
};

TEST_F(CrashedMount, AFileNeverWrittenBackIsAbsentOrReadableAfterTheIndexesWereSaved) {
    TAVIK_REQUIRE_FUSE();
    MountWorker worker(cipher, view);
    // Written to, never flushed: its blob doesn't exist yet.
    const UniqueFd held(::open((view / "dl.part").c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_TRUE(held);
    ASSERT_EQ(::write(held.get(), "x\n", 2), 2);
    ASSERT_EQ(write_by_path(view / "other.txt", "y\n"), 0);
    // The periodic save writes the root's index, which the other file's close dirtied.
    ASSERT_TRUE(eventually([&] { return saved_index_names(cipher, "other.txt"); }));
    worker.crash();

    worker.start();
    std::error_code error;
    // Either outcome is right for a file that was never flushed. What must not happen is a saved
    // index that names it while its contents can't be read.
    if (fs::exists(view / "dl.part", error)) {
        EXPECT_TRUE(read_file(view / "dl.part").has_value());
    }
    EXPECT_EQ(must(read_file(view / "other.txt")), "y\n");
    worker.stop();
    // Checked after the stop, so that the volume is examined at rest. An entry left without its
    // blob would show up as missing.
    const auto report = must(folder_lock::verify_volume(volume_test_key(), "f", cipher, {}));
    EXPECT_TRUE(report.healthy) << fmt::format("missing {}, corrupted {}", report.missing.size(),
                                               report.corrupted.size());
}

TEST_F(CrashedMount, WritesByPathAfterACrashAreRefusedUntilTheNextStartGivesTheFolderBack) {
    TAVIK_REQUIRE_FUSE();
    // Sets a known mode whatever the umask, as the checks below expect exactly 0755 back.
    ASSERT_EQ(::chmod(view.c_str(), 0755), 0);
    MountWorker worker(cipher, view);
    ASSERT_EQ(write_by_path(view / "before.txt", "sealed"), 0);
    worker.crash();

    // The dead mount stays, and answers as a dead mount does.
    EXPECT_EQ(write_by_path(view / "after.txt", "plain"), ENOTCONN);
    struct stat status {};
    EXPECT_NE(::lstat(view.c_str(), &status), 0);
    EXPECT_EQ(errno, ENOTCONN);
    // Should something else detach it, the folder beneath takes no new names.
    must(folder_lock::mount::run_fusermount_unmount(view, true));
    // With the dead mount detached, the same path reaches the folder beneath. Its 0555 allows
    // listing but no new entries.
    ASSERT_EQ(::lstat(view.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0555u);
    // Root isn't bound by permission bits, so the refusal can be seen only as another user.
    if (geteuid() != 0) {
        EXPECT_EQ(write_by_path(view / "after.txt", "plain"), EACCES);
    }

    // The mount is already detached here, yet the mode must still come back, and the file in the
    // cipher folder must go with it.
    must(folder_lock::mount::clear_stale_mount(view, cipher));
    ASSERT_EQ(::lstat(view.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    EXPECT_FALSE(path_exists_or_link(cipher / folder_lock::mount::bare_mode_file_name));
    worker.start();
    EXPECT_EQ(must(read_file(view / "before.txt")), "sealed");
    worker.stop();
    // An orderly stop has to give the mode back as well, not only the clearing after a crash.
    ASSERT_EQ(::lstat(view.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace tavik::test
