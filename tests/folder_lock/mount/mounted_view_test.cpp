#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "folder_lock/mount/mount_points.h"
#include "folder_lock/mount/test_mount.h"
#include "folder_lock/volume/volume.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

class MountedView : public ::testing::Test {
protected:
    void SetUp() override { folder_lock::clear_dir_index_cache(); }

    TempHome home;
};

TEST_F(MountedView, KeepsFilesFoldersAndRenamesAcrossAMountAndOnlyCipherOnDisk) {
    TAVIK_REQUIRE_FUSE();
    TestMount test(home.path());
    must(write_file_atomically(test.view / "a.txt", "secret words"));
    fs::create_directories(test.view / "d1/d2");
    must(write_file_atomically(test.view / "d1/d2/b.txt", patterned(100000)));
    // Sealed and opened by several threads, past a size.
    must(write_file_atomically(test.view / "large.bin", patterned(9 << 20, 3)));
    fs::rename(test.view / "d1/d2/b.txt", test.view / "d1/c.txt");
    fs::rename(test.view / "d1", test.view / "moved");
    test.stop();

    EXPECT_TRUE(names_in(test.view).empty());
    const auto report = must(folder_lock::verify_volume(volume_test_key(), "v", test.cipher, nullptr));
    EXPECT_TRUE(report.healthy);
    EXPECT_EQ(report.checked_files, 3u);
    EXPECT_FALSE(fs::exists(test.cipher / folder_lock::journal_file_name));
    for (const auto& entry : fs::recursive_directory_iterator(test.cipher)) {
        if (!entry.is_regular_file()) continue;
        // A session held past its unmount by a copy in another program's mount namespace takes the note of the
        // folder's own mode away when it ends, which may be now.
        const auto bytes = read_file(entry.path());
        if (!bytes && entry.path().filename() == folder_lock::mount::bare_mode_file_name &&
            !path_exists_or_link(entry.path())) {
            continue;
        }
        EXPECT_EQ(must(bytes).find("secret words"), std::string::npos);
    }
    test.start();
    EXPECT_EQ(must(read_file(test.view / "a.txt")), "secret words");
    EXPECT_EQ(must(read_file(test.view / "moved/c.txt")), patterned(100000));
    EXPECT_EQ(must(read_file(test.view / "large.bin")), patterned(9 << 20, 3));
    EXPECT_EQ(names_in(test.view / "moved"), (std::vector<std::string>{"c.txt", "d2"}));
}

}  // namespace
}  // namespace tavik::test

namespace tavik::test {
namespace {

TEST(MountedWriteBack, AFileHeldOpenAcrossALazyUnmountIsStillAnsweredAndShowsNothing) {
    TAVIK_REQUIRE_FUSE();
    folder_lock::clear_dir_index_cache();
    TempHome home;
    TestMount test(home.path());
    must(write_file_atomically(test.view / "held.txt", "plain words"));
    // Inherited by every child started meanwhile, as a descriptor of a program beside us would be.
    const UniqueFd held(::open((test.view / "held.txt").c_str(), O_RDWR));
    ASSERT_TRUE(held);
    ASSERT_EQ(::write(held.get(), "kept", 4), 4);

    // Busy, so detached lazily; the volume is closed while the file stays open.
    test.mount.reset();
    // Each child closes its copy of the descriptor, and each close waits on our server. A session that stopped
    // serving would leave these, and the test, waiting for good.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(must(run_process({.program = "true"}, {.timeout = 30s})).status.success());
    char byte = 0;
    EXPECT_EQ(::pread(held.get(), &byte, 1, 0), -1) << "the closed volume still shows the plain words";
    EXPECT_EQ(::close(::dup(held.get())), 0);
}

TEST(MountedWriteBack, ASessionThatOutlivesItsUnmountAsksNoGateAndRefusesEveryName) {
    TAVIK_REQUIRE_FUSE();
    folder_lock::clear_dir_index_cache();
    TempHome home;
    // What the mounter's gate reaches: its policy and audit, gone once the mounter is.
    auto asked = std::make_shared<std::atomic<int>>(0);
    TestMount test(home.path(), [asked](pid_t, const folder_lock::mount::PathOf&, folder_lock::AccessKind, bool) {
        ++*asked;
        return true;
    });
    must(write_file_atomically(test.view / "held.txt", "plain words"));
    const UniqueFd held(::open(test.view.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(held);

    test.mount.reset();
    const int before = *asked;
    EXPECT_EQ(::openat(held.get(), "never-looked-up.txt", O_RDONLY), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(::mkdirat(held.get(), "made-after", 0755), -1);
    EXPECT_EQ(*asked, before) << "the lingering session asked the gate of a mount that is gone";
}

TEST(MountedWriteBack, ASessionThatOutlivesItsUnmountIsFreedWithEveryHandleOnceTheLastHolderLetsGo) {
    TAVIK_REQUIRE_FUSE();
    folder_lock::clear_dir_index_cache();
    TempHome home;
    auto test = std::make_unique<TestMount>(home.path());
    fs::create_directories(test->view / "sub");
    must(write_file_atomically(test->view / "sub/held.txt", "plain words"));
    struct stat mounted {};
    ASSERT_EQ(::stat(test->view.c_str(), &mounted), 0);
    // A folder and a file of it held open, as a shell and an editor left in it would.
    auto folder = std::make_optional<UniqueFd>(::open((test->view / "sub").c_str(), O_RDONLY | O_DIRECTORY));
    auto file = std::make_optional<UniqueFd>(::open((test->view / "sub/held.txt").c_str(), O_RDONLY));
    ASSERT_TRUE(*folder && *file);

    test.reset();
    const bool served_after_unmount = folder_lock::mount::served_here(mounted.st_dev);
    const auto let_go = std::chrono::steady_clock::now();
    folder.reset();
    file.reset();
    const bool freed = eventually([&] { return !folder_lock::mount::served_here(mounted.st_dev); });
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - let_go;
    std::cout << "[ figures  ] served after its unmount: " << (served_after_unmount ? "yes" : "no")
              << "; once the holders let go: "
              << (freed ? fmt::format("freed within {:.0f} ms", took.count()) : std::string("still held")) << "\n";
    EXPECT_TRUE(served_after_unmount) << "a holder is still answered";
    EXPECT_TRUE(freed);
}

// A mount namespace made while a folder is mounted, as a sandbox or a container makes one, holds a copy of the mount:
// a plain unmount here then leaves the session going until that namespace ends. The folder beneath gets its mode and
// times back once the session ends, as at once when nothing outlives the unmount; a folder detached lazily, or
// mounted again meanwhile, stays sealed.
TEST(MountedWriteBack, AFolderWhoseSessionOutlivedAPlainUnmountGetsItsModeBackWhenTheSessionEnds) {
    TAVIK_REQUIRE_FUSE();
    if (const auto refusal = unshare_refusal()) GTEST_SKIP() << "no user namespaces here: " << *refusal;
    struct Case {
        std::string what;
        bool lazily;
        /// Mounted again, as an unlock does, and that mount detached lazily, before the first session ends.
        bool mounted_again;
        mode_t once_ended;
    };
    const std::vector<Case> cases{
        {"a plain unmount", false, false, 0755},
        {"a lazy detach", true, false, 0555},
        {"a plain unmount, then a mount of the folder detached lazily", false, true, 0555},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        folder_lock::clear_dir_index_cache();
        TempHome home;
        must(create_folders(home / "vault"));
        ASSERT_EQ(::chmod((home / "vault").c_str(), 0755), 0);
        // The folder beneath, whatever covers its path.
        const UniqueFd bare(::open((home / "vault").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const auto beneath = [&] {
            struct stat status {};
            EXPECT_EQ(::fstat(bare.get(), &status), 0);
            return status;
        };
        TestMount test(home.path());
        must(write_file_atomically(test.view / "notes.txt", "plain words"));
        struct stat mounted {};
        ASSERT_EQ(::stat(test.view.c_str(), &mounted), 0);
        auto copy = must(ChildProcess::start(
            {.program = "unshare", .args = {"-Urm", "/bin/sh", "-c", "echo made && exec sleep 600"}},
            {.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Inherit}));
        ASSERT_EQ(must(copy.output().read_line(60s)), "made");

        std::optional<UniqueFd> held;
        const auto hold = [&] { held.emplace(::open((test.view / "notes.txt").c_str(), O_RDONLY)); };
        const auto unmounting = std::chrono::steady_clock::now();
        if (item.lazily) {
            hold();
            test.mount.reset();
        } else {
            test.stop();
        }
        const std::chrono::duration<double> unmount_took = std::chrono::steady_clock::now() - unmounting;
        const bool outlived = folder_lock::mount::served_here(mounted.st_dev);
        const auto after_unmount = beneath().st_mode & 07777;
        if (item.mounted_again) {
            // As an unlock mounts.
            must(folder_lock::mount::clear_stale_mount(test.view, test.cipher));
            test.start();
            hold();
            test.mount.reset();
        }
        copy.kill();
        copy.wait(60s);
        // A file held in the later mount stays open while the first session ends.
        if (!item.mounted_again) held.reset();
        const bool ended = eventually([&] { return !folder_lock::mount::served_here(mounted.st_dev); });
        const auto once_ended = beneath();
        std::cout << fmt::format(
            "[ figures  ] {}: the unmount took {:.2f} s, the session {}; the folder beneath "
            "{:o} after the unmount, {:o} once the session ended\n",
            item.what, unmount_took.count(), outlived ? "outlived it" : "did not outlive it", after_unmount,
            once_ended.st_mode & 07777);
        ASSERT_TRUE(outlived) << "nothing held the session past its unmount";
        EXPECT_EQ(after_unmount, 0555u);
        ASSERT_TRUE(ended);
        EXPECT_EQ(once_ended.st_mode & 07777, item.once_ended);
        if (item.once_ended == 0755) {
            EXPECT_EQ(once_ended.st_mtim.tv_sec, mounted.st_mtim.tv_sec);
            EXPECT_EQ(once_ended.st_mtim.tv_nsec, mounted.st_mtim.tv_nsec);
        }
        held.reset();
    }
}

TEST(MountedWriteBack, FollowsTheFileThroughRenamesAndLeavesANewFileOfTheOldNameAlone) {
    TAVIK_REQUIRE_FUSE();
    folder_lock::clear_dir_index_cache();
    TempHome home;
    TestMount test(home.path());
    must(write_file_atomically(test.view / "draft.txt", "first"));
    fs::create_directories(test.view / "elsewhere");
    {
        const UniqueFd open_file(::open((test.view / "draft.txt").c_str(), O_WRONLY | O_APPEND));
        ASSERT_TRUE(open_file);
        fs::rename(test.view / "draft.txt", test.view / "elsewhere/final.txt");
        must(write_file_atomically(test.view / "draft.txt", "a new file of the old name"));
        ASSERT_EQ(::write(open_file.get(), " and more", 9), 9);
        // The flush at close reports what the write-back did.
        ASSERT_EQ(::close(::dup(open_file.get())), 0);
    }

    EXPECT_EQ(must(read_file(test.view / "elsewhere/final.txt")), "first and more");
    EXPECT_EQ(must(read_file(test.view / "draft.txt")), "a new file of the old name");
    {
        // A new file moved to another folder before its first write-back, which then follows it there.
        const UniqueFd created(::open((test.view / "fresh.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
        ASSERT_TRUE(created);
        fs::rename(test.view / "fresh.txt", test.view / "elsewhere/fresh.txt");
        ASSERT_EQ(::write(created.get(), "fresh", 5), 5);
    }
    EXPECT_EQ(must(read_file(test.view / "elsewhere/fresh.txt")), "fresh");
    test.stop();
    test.start();
    EXPECT_EQ(must(read_file(test.view / "elsewhere/final.txt")), "first and more");
    EXPECT_EQ(must(read_file(test.view / "draft.txt")), "a new file of the old name");
    EXPECT_EQ(must(read_file(test.view / "elsewhere/fresh.txt")), "fresh");
}

}  // namespace
}  // namespace tavik::test
