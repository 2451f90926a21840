#include <fcntl.h>
#include <unistd.h>

#include "folder_lock/mount/fuse_mounter.h"
#include "folder_lock/mount/test_mount.h"
#include "folder_lock/test_folders.h"

// The folder service in mount mode: locking into a volume, unlocking by mounting it, and locking again by unmounting.
namespace tavik::test {
namespace {

using folder_lock::LockedFolderState;

class MountService : public ::testing::Test {
protected:
    MountService() { folder_lock::clear_dir_index_cache(); }

    folder_lock::LockedFolder create_locked(const fs::path& path) {
        auto created = must(service.create({path.native(), std::nullopt, folder_lock::LockMode::Mount, {}, false}));
        must(service.confirm_recovery(created.folder.id));
        return must(service.lock(created.folder.id, nullptr));
    }

    folder_lock::LockedFolderState state_of(const folder_lock::LockedFolder& folder) {
        return must(service.ledger().get(folder.id)).state;
    }

    TestVault test;
    fs::path place = test.home / "work";
    /// Tells every thread of this process apart as the program it claims, so that rules can name it.
    std::string claimed_program = "/usr/bin/allowed-editor";
    folder_lock::mount::FuseMounter mounter{
        test.vault->db, [this](pid_t) {
            return std::optional<folder_lock::ProcessIdentity>({claimed_program, 1, getpid()});
        }};
    folder_lock::FolderLockService service{test.vault->db,
                                           test.vault->encryption,
                                           {test.home.folders().app_data(), test.home / ".local/share/keyrings"},
                                           test.clock,
                                           &mounter};
};

TEST_F(MountService, UnlocksByMountingAndLocksByUnmountingKeepingWhatWasWritten) {
    TAVIK_REQUIRE_FUSE();
    write_with(place / "notes.txt", "plain words", 0640, 1700000000);
    write_with(place / "src/main.c", "int main(void) { return 0; }\n", 0644, 1700000001);
    const auto folder = create_locked(place);
    EXPECT_TRUE(names_in(place).empty());
    EXPECT_TRUE(service.backend_status().mount_available);

    EXPECT_EQ(must(service.unlock(folder.id, nullptr)).state, LockedFolderState::Unlocked);
    EXPECT_TRUE(mounter.is_mounted(folder.id));
    EXPECT_EQ(must(read_file(place / "notes.txt")), "plain words");
    EXPECT_EQ(mode_of(place / "notes.txt"), 0640u);
    must(write_file_atomically(place / "src/new.c", "/* added while unlocked */"));

    EXPECT_EQ(must(service.relock(folder.id, nullptr)).state, LockedFolderState::Locked);
    EXPECT_FALSE(mounter.is_mounted(folder.id));
    EXPECT_TRUE(names_in(place).empty());
    must(service.unlock(folder.id, nullptr));
    EXPECT_EQ(must(read_file(place / "src/new.c")), "/* added while unlocked */");
    must(service.relock(folder.id, nullptr));
}

TEST_F(MountService, RefusesALockRunOnAMountedFolderAndLosesNothing) {
    TAVIK_REQUIRE_FUSE();
    write_with(place / "keep.txt", "kept", 0644, 1700000000);
    const auto folder = create_locked(place);
    must(service.unlock(folder.id, nullptr));

    // A run over the view would encrypt the files into their own volume and then delete them through the view.
    EXPECT_EQ(service.lock(folder.id, nullptr).error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(service.resume(folder.id, nullptr).error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(state_of(folder), LockedFolderState::Unlocked);
    EXPECT_EQ(must(read_file(place / "keep.txt")), "kept");
    EXPECT_EQ(service.verify(folder.id, nullptr).error().kind, ErrorKind::InvalidInput);
    must(service.relock(folder.id, nullptr));
    EXPECT_TRUE(must(service.verify(folder.id, nullptr)).healthy);
}

TEST_F(MountService, AFailedUnmountLeavesTheFolderUnlockedUntilItCanBeRetried) {
    TAVIK_REQUIRE_FUSE();
    write_with(place / "open.txt", "held open", 0644, 1700000000);
    const auto folder = create_locked(place);
    must(service.unlock(folder.id, nullptr));
    const int held = ::open((place / "open.txt").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);

    const auto refused = service.relock(folder.id, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("卸载失败"), std::string::npos) << refused.error().text;
    EXPECT_EQ(state_of(folder), LockedFolderState::Unlocked);
    EXPECT_TRUE(mounter.is_mounted(folder.id));
    EXPECT_EQ(must(read_file(place / "open.txt")), "held open");
    EXPECT_EQ(service.lock_mounted_folders().size(), 1u);

    ::close(held);
    EXPECT_TRUE(service.lock_mounted_folders().empty());
    EXPECT_EQ(state_of(folder), LockedFolderState::Locked);
}

TEST_F(MountService, LocksFoldersLeftIdleAndOnlyThoseThatCouldBeUnmounted) {
    TAVIK_REQUIRE_FUSE();
    write_with(place / "a/one.txt", "one", 0644, 1700000000);
    write_with(test.home / "other/two.txt", "two", 0644, 1700000000);
    const auto idle = create_locked(place / "a");
    const auto busy = create_locked(test.home / "other");
    must(test.vault->settings.set("folder_lock.idle_lock_minutes", "5"));
    must(service.unlock(idle.id, nullptr));
    must(service.unlock(busy.id, nullptr));
    // Not closed on exec, like a program's: every child we start while it is open holds a copy for a moment.
    UniqueFd held(::open((test.home / "other/two.txt").c_str(), O_RDONLY));
    ASSERT_TRUE(held);

    test.clock.set_unix_seconds(SystemClock().unix_seconds() + 60);
    EXPECT_TRUE(service.lock_idle_folders().locked.empty());
    test.clock.set_unix_seconds(SystemClock().unix_seconds() + 6 * 60);
    const auto locked = service.lock_idle_folders();
    ASSERT_EQ(locked.locked.size(), 1u);
    EXPECT_EQ(locked.locked[0].id, idle.id);
    EXPECT_EQ(locked.locked[0].state, LockedFolderState::Locked);
    // Still in use: it stays unlocked, and says so, instead of being called locked while it is served.
    ASSERT_EQ(locked.still_mounted.size(), 1u);
    EXPECT_EQ(state_of(busy), LockedFolderState::Unlocked);
    held = {};
    EXPECT_TRUE(service.lock_mounted_folders().empty());
}

TEST_F(MountService, RefusesWhatAMountCouldNotServeBeforeLockingAnything) {
    TAVIK_REQUIRE_FUSE();
    write_with(place / "a.txt", "a", 0644, 1700000000);
    fs::create_symlink("a.txt", place / "link");
    auto created = must(service.create({place.native(), std::nullopt, folder_lock::LockMode::Mount, {}, false}));
    must(service.confirm_recovery(created.folder.id));
    // The link would stay behind, and the folder could never be mounted on again.
    const auto refused = service.lock(created.folder.id, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("link（符号链接）"), std::string::npos) << refused.error().text;
    EXPECT_EQ(state_of(created.folder), LockedFolderState::Pending);
    EXPECT_EQ(must(read_file(place / "a.txt")), "a");

    fs::remove(place / "link");
    const UniqueFd large(::open((place / "large.bin").c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(ftruncate(large.get(), (off_t{1} << 28) + 1), 0);
    const auto too_large = service.lock(created.folder.id, nullptr);
    ASSERT_FALSE(too_large);
    EXPECT_NE(too_large.error().text.find("超过 256 MiB"), std::string::npos) << too_large.error().text;
    EXPECT_TRUE(fs::exists(place / "large.bin"));
}

TEST_F(MountService, LetsOnlyTheProgramsOfAnAllowListInAndRecordsWhoWasRefused) {
    TAVIK_REQUIRE_FUSE();
    write_with(place / "secret.txt", "for the editor only", 0644, 1700000000);
    const auto folder = create_locked(place);
    must(service.ledger().update_policy(folder.id, folder_lock::PolicyMode::Allowlist, {}, false));
    must(
        test.vault->db.execute("INSERT INTO folder_lock_rules (folder_id, kind, pattern, action, enabled) "
                               "VALUES (?1, 'exe_path', '/usr/bin/allowed-editor', 'allow', 1)",
                               {folder.id}));
    std::mutex mutex;
    std::vector<folder_lock::DenialEvent> denied;
    mounter.set_audit_sinks({.denied = [&](std::string_view, const folder_lock::DenialEvent& event) {
        const std::lock_guard lock(mutex);
        denied.push_back(event);
    }});
    must(service.unlock(folder.id, nullptr));
    EXPECT_EQ(must(read_file(place / "secret.txt")), "for the editor only");

    claimed_program = "/usr/bin/curious-indexer";
    // A new process is decided anew: the cache knows programs by their identity, and this one claims another.
    EXPECT_FALSE(read_file(place / "secret.txt"));
    {
        const std::lock_guard lock(mutex);
        ASSERT_FALSE(denied.empty());
        EXPECT_EQ(denied.back().exe, "/usr/bin/curious-indexer");
        EXPECT_FALSE(denied.back().reason.empty());
    }
    claimed_program = "/usr/bin/allowed-editor";
    must(service.relock(folder.id, nullptr));
}

}  // namespace
}  // namespace tavik::test
