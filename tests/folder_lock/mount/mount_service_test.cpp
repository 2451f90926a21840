#include <fcntl.h>
#include <unistd.h>
#include <climits>

#include <iostream>
#include <map>

#include "base/scope_exit.h"
#include "desktop/headless_desktop.h"
#include "folder_lock/desktop_watch.h"
#include "folder_lock/mount/fuse_mounter.h"
#include "folder_lock/mount/test_mount.h"
#include "folder_lock/test_folders.h"
#include "folder_lock/tray.h"
#include "support/eventually.h"
#include "support/small_disk.h"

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
        EXPECT_EQ(must(service.lock(created.folder.id, nullptr)).state, LockedFolderState::Unlocked);
        return must(service.relock(created.folder.id, nullptr));
    }

    struct FreeAndBusy {
        folder_lock::LockedFolder free;
        folder_lock::LockedFolder busy;
        /// A file of the busy folder, held open. Not closed on exec, like a program's: every child we start while it is
        /// open holds a copy for a moment.
        UniqueFd held;
    };
    /// Two mounted folders, one of them kept from unmounting by an open file.
    FreeAndBusy mount_free_and_busy() {
        write_with(place / "a/one.txt", "one", 0644, 1700000000);
        write_with(test.home / "other/two.txt", "two", 0644, 1700000000);
        FreeAndBusy made{create_locked(place / "a"), create_locked(test.home / "other")};
        must(service.unlock(made.free.id, nullptr));
        must(service.unlock(made.busy.id, nullptr));
        made.held = UniqueFd(::open((test.home / "other/two.txt").c_str(), O_RDONLY));
        return made;
    }

    folder_lock::LockedFolderState state_of(const folder_lock::LockedFolder& folder) {
        return must(service.ledger().get(folder.id)).state;
    }

    /// Locked and mounted again, verified, repaired and recovered with the recovery key: each of `files` (relative
    /// path and content) is there after every step.
    void expect_every_file_back(const folder_lock::LockedFolder& folder, const std::string& recovery_key,
                                const std::map<fs::path, std::string>& files) {
        const auto expect_files_in = [&](const fs::path& root, std::string_view step) {
            for (const auto& [relative, content] : files) {
                EXPECT_EQ(read_file(root / relative).value_or("<unreadable>"), content) << step << ": " << relative;
            }
        };
        EXPECT_EQ(must(service.relock(folder.id, nullptr)).state, LockedFolderState::Locked);
        EXPECT_TRUE(names_in(place).empty());
        EXPECT_EQ(must(service.unlock(folder.id, nullptr)).state, LockedFolderState::Unlocked);
        expect_files_in(place, "unlocked again");
        must(service.relock(folder.id, nullptr));
        const auto verified = must(service.verify(folder.id, nullptr));
        EXPECT_TRUE(verified.healthy) << testing::PrintToString(verified.missing);
        EXPECT_EQ(verified.checked_files, files.size());
        const auto repaired = must(service.repair(folder.id, nullptr));
        EXPECT_TRUE(repaired.dropped_missing.empty()) << testing::PrintToString(repaired.dropped_missing);
        const auto recovered = test.home / "recovered";
        EXPECT_EQ(must(service.recover(folder.cipher_root, recovery_key, recovered, nullptr)), files.size());
        expect_files_in(recovered, "recovered");
    }

    /// A mount-mode folder made, locked and mounted, with the recovery key that its creation showed.
    std::pair<folder_lock::LockedFolder, std::string> create_mounted(const fs::path& path) {
        auto created = must(service.create({path.native(), std::nullopt, folder_lock::LockMode::Mount, {}, false}));
        must(service.confirm_recovery(created.folder.id));
        EXPECT_EQ(must(service.lock(created.folder.id, nullptr)).state, LockedFolderState::Unlocked);
        return {created.folder, created.recovery_key.value_or("")};
    }

    /// What the desktop's session tells the folders, on a headless desktop.
    struct Watched {
        explicit Watched(MountService& test)
            : auto_lock(test.service, desktop.notices, desktop.events, desktop.scheduler),
              watch({test.service, auto_lock, test.test.vault->settings, channel, desktop.platform.clipboard,
                     desktop.notices, desktop.events}) {
            watch.connect(desktop.platform.session);
        }
        // As at the program's exit: the retries that a folder in use started end before what they use.
        ~Watched() { desktop.pool.stop(); }

        std::vector<folder_lock::AccessEvent> recorded() {
            std::vector<folder_lock::AccessEvent> events;
            for (;;) {
                auto received = channel.receive(0ms);
                auto* message = std::get_if<folder_lock::AuditMessage>(&received);
                if (!message) return events;
                events.push_back(std::get<folder_lock::AccessEvent>(*message));
            }
        }

        HeadlessDesktop desktop;
        folder_lock::AuditChannel channel;
        folder_lock::FolderAutoLock auto_lock;
        folder_lock::DesktopWatch watch;
    };

    TestVault test;
    fs::path place = test.home / "work";
    /// What every thread of this process claims to be, so that rules can name it. The mount's threads ask while the
    /// test changes it.
    void claim(std::string program) {
        const std::lock_guard lock(claiming);
        claimed_program = std::move(program);
    }

    std::mutex claiming;
    std::string claimed_program = "/usr/bin/allowed-editor";
    folder_lock::mount::FuseMounter mounter{
        test.vault->db, [this](pid_t) {
            const std::lock_guard lock(claiming);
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

TEST_F(MountService, ALockRunLeavesTheFilesWhereTheyWereServedFromTheVolume) {
    TAVIK_REQUIRE_FUSE();
    write_with(place / "notes.txt", "plain words", 0640, 1700000000);
    write_with(place / "src/main.c", "int main(void) { return 0; }\n", 0644, 1700000001);
    auto created = must(service.create({place.native(), std::nullopt, folder_lock::LockMode::Mount, {}, false}));
    must(service.confirm_recovery(created.folder.id));
    std::vector<folder_lock::VolumePhase> phases;
    const auto locked =
        must(service.lock(created.folder.id, [&](const auto& progress) { phases.push_back(progress.phase); }));

    EXPECT_EQ(locked.state, LockedFolderState::Unlocked);
    EXPECT_EQ(locked.file_count, 2);
    EXPECT_TRUE(mounter.is_mounted(locked.id));
    EXPECT_EQ(phases.back(), folder_lock::VolumePhase::Finalizing);
    EXPECT_EQ(must(read_file(place / "notes.txt")), "plain words");
    EXPECT_EQ(mode_of(place / "notes.txt"), 0640u);
    EXPECT_EQ(must(read_file(place / "src/main.c")), "int main(void) { return 0; }\n");
    // The view serves the volume: no plaintext is left beneath it.
    must(service.relock(locked.id, nullptr));
    EXPECT_TRUE(names_in(place).empty());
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
    // Another program, as a terminal that was left in the folder.
    auto holder = must(ChildProcess::start({.program = "sleep", .args = {"60"}, .cwd = place}));
    const auto cwd = fs::path("/proc") / std::to_string(holder.pid()) / "cwd";
    ASSERT_TRUE(eventually([&] { return fs::read_symlink(cwd) == place; }));

    const auto refused = service.relock(folder.id, nullptr);
    ASSERT_FALSE(refused);
    // What happened and what to do, in words, with the holder named; the unmounter's own text comes last.
    const auto& text = refused.error().text;
    EXPECT_THAT(text, testing::StartsWith(
                          fmt::format("卸载失败: {} 仍被这些程序占用，没能卸载，文件夹仍保持解锁：", place.string())));
    EXPECT_THAT(text, testing::HasSubstr(fmt::format("sleep（PID {}，工作目录在内）。请关闭它们", holder.pid())));
    EXPECT_THAT(text, testing::MatchesRegex(".*后重试。（fusermount3: .*）"));
    EXPECT_EQ(state_of(folder), LockedFolderState::Unlocked);
    EXPECT_TRUE(mounter.is_mounted(folder.id));
    EXPECT_EQ(must(read_file(place / "open.txt")), "held open");
    EXPECT_EQ(service.lock_mounted_folders().still_mounted.size(), 1u);

    holder.kill();
    EXPECT_TRUE(service.lock_mounted_folders().still_mounted.empty());
    EXPECT_EQ(state_of(folder), LockedFolderState::Locked);
}

TEST_F(MountService, AFileLetGoOfInAMomentDoesNotStopTheLock) {
    TAVIK_REQUIRE_FUSE();
    write_with(place / "glanced.txt", "glanced at", 0644, 1700000000);
    const auto folder = create_locked(place);
    must(service.unlock(folder.id, nullptr));
    const int held = ::open((place / "glanced.txt").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    std::jthread glance([held] {
        std::this_thread::sleep_for(150ms);
        ::close(held);
    });

    must(service.relock(folder.id, nullptr));
    EXPECT_EQ(state_of(folder), LockedFolderState::Locked);
    EXPECT_FALSE(mounter.is_mounted(folder.id));
}

TEST_F(MountService, AFolderThatCameLooseCountsAsLockedThoughItsRecordCouldNotBeSettled) {
    TAVIK_REQUIRE_FUSE();
    write_with(place / "a.txt", "a", 0644, 1700000000);
    const auto folder = create_locked(place);
    must(service.unlock(folder.id, nullptr));
    // The record can't be written any more.
    must(
        test.vault->db.execute("CREATE TRIGGER refuse BEFORE UPDATE ON locked_folders "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    const auto outcome = service.lock_mounted_folders();
    EXPECT_TRUE(outcome.still_mounted.empty());
    ASSERT_EQ(outcome.locked.size(), 1u);
    EXPECT_EQ(outcome.locked[0].display_name, folder.display_name);
    EXPECT_FALSE(mounter.is_mounted(folder.id)) << "nothing serves the plaintext any more";
    EXPECT_TRUE(names_in(place).empty());
    EXPECT_EQ(state_of(folder), LockedFolderState::Unlocked) << "left for the start-up reconcile to settle";
}

TEST_F(MountService, LocksFoldersLeftIdleAndOnlyThoseThatCouldBeUnmounted) {
    TAVIK_REQUIRE_FUSE();
    must(test.vault->settings.set("folder_lock.idle_lock_minutes", "5"));
    auto [idle, busy, held] = mount_free_and_busy();
    ASSERT_TRUE(held);

    test.clock.set_unix_seconds(SystemClock().unix_seconds() + 60);
    EXPECT_TRUE(service.lock_idle_folders().locked.empty());
    test.clock.set_unix_seconds(SystemClock().unix_seconds() + 6 * 60);
    // On a busy machine something else may hold the idle folder for a moment; the program's idle check comes again a
    // minute later, and so does the test, sooner.
    folder_lock::FolderLockService::IdleLock locked;
    ASSERT_TRUE(eventually([&] {
        locked = service.lock_idle_folders();
        return !locked.locked.empty();
    }));
    ASSERT_EQ(locked.locked.size(), 1u);
    EXPECT_EQ(locked.locked[0].id, idle.id);
    EXPECT_EQ(locked.locked[0].state, LockedFolderState::Locked);
    // Still in use: it stays unlocked, and says so, instead of being called locked while it is served.
    ASSERT_EQ(locked.still_mounted.size(), 1u);
    EXPECT_EQ(state_of(busy), LockedFolderState::Unlocked);
    held = {};
    EXPECT_TRUE(service.lock_mounted_folders().still_mounted.empty());
}

TEST_F(MountService, TheTrayAndTheAppLockLockEveryMountedFolderThatCanBeUnmounted) {
    TAVIK_REQUIRE_FUSE();
    auto [free, busy, held] = mount_free_and_busy();
    ASSERT_TRUE(held);
    HeadlessDesktop desktop;
    const folder_lock::FolderTray tray{desktop.tray, service, desktop.notices, desktop.events, desktop.pool};

    desktop.platform.tray.item_chosen.emit("folder_lock_all");
    ASSERT_TRUE(eventually([&] { return !desktop.payloads(folder_lock::refresh_event).empty(); }));
    const auto notices = desktop.notices.snapshot();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "已锁定 1 个加密文件夹");
    EXPECT_EQ(notices[0].sub, free.display_name);
    EXPECT_EQ(state_of(free), LockedFolderState::Locked);
    EXPECT_TRUE(names_in(place / "a").empty());
    // Still in use: it stays unlocked and served, and is not counted as locked.
    EXPECT_EQ(state_of(busy), LockedFolderState::Unlocked);
    EXPECT_EQ(must(read_file(test.home / "other/two.txt")), "two");
    EXPECT_EQ(desktop.platform.tray.item("folder_lock_menu").label, "加密文件夹（1 个已解锁）");

    Lifecycle lifecycle;
    desktop::AppLock lock{test.vault->settings, desktop.lock_flag, desktop.reveal, lifecycle,
                          desktop.events,       desktop.clock};
    folder_lock::FolderAutoLock auto_lock{service, desktop.notices, desktop.events, desktop.scheduler};
    // As at the program's exit: the retries that a folder in use started end before what they use.
    const ScopeExit stop_tasks{[&] { desktop.pool.stop(); }};
    const auto closing = folder_lock::close_folders_on_app_lock(lock, auto_lock, lifecycle, desktop.events);
    EXPECT_TRUE(must(lock.lock_now()).empty()) << "no password, nothing closed";
    must(lock.setup(Secret("right"), ""));
    EXPECT_TRUE(must(lock.lock_now()).empty());
    EXPECT_EQ(state_of(busy), LockedFolderState::Unlocked);

    held = {};
    const auto closed = must(lock.lock_now());
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].id, busy.id);
    EXPECT_EQ(state_of(busy), LockedFolderState::Locked);
    EXPECT_FALSE(mounter.is_mounted(busy.id));
    EXPECT_EQ(desktop.payloads(folder_lock::refresh_event).size(), 2u);
}

TEST_F(MountService, ADriveLocksTheMountedFoldersWhenTheSettingSaysSoAndRetriesOneInUse) {
    TAVIK_REQUIRE_FUSE();
    Watched watched(*this);
    const auto arrives = [&] { watched.desktop.platform.session.volume_mounted.emit(); };
    auto& notices = watched.desktop.notices;
    must(test.vault->settings.set("folder_lock.lock_on_usb", "true"));
    arrives();
    EXPECT_TRUE(notices.snapshot().empty()) << "no folder was mounted";

    auto [free, busy, held] = mount_free_and_busy();
    ASSERT_TRUE(held);
    must(test.vault->settings.set("folder_lock.lock_on_usb", "yes"));
    arrives();
    EXPECT_TRUE(notices.snapshot().empty());
    EXPECT_EQ(state_of(free), LockedFolderState::Unlocked);

    must(test.vault->settings.set("folder_lock.lock_on_usb", "true"));
    arrives();
    EXPECT_EQ(state_of(free), LockedFolderState::Locked);
    EXPECT_EQ(state_of(busy), LockedFolderState::Unlocked) << "still served, so not called locked";
    const auto shown = notices.snapshot();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, fmt::format("「{}」仍有程序在使用，暂时无法锁定", busy.display_name));
    EXPECT_EQ(shown[0].level, desktop::NoticeLevel::Warn);
    EXPECT_EQ(shown[1].text, "检测到可移动设备，已锁定加密文件夹");
    EXPECT_EQ(shown[1].sub, free.display_name);
    EXPECT_EQ(shown[1].lock_text, "检测到可移动设备，已锁定加密文件夹（1 个）");
    EXPECT_EQ(shown[1].route, "/folder-lock");
    EXPECT_THAT(watched.desktop.payloads(folder_lock::refresh_event), testing::SizeIs(1));

    // A folder unlocked since is the user's: only the one that stayed is tried again. (Closed first: the
    // fusermount3 that a mount leaves running for as long as it lasts inherits the open file, and holds the other
    // folder busy.)
    held = {};
    must(service.unlock(free.id, nullptr));
    // Retried every ten seconds of the desktop's clock; a moment's holder on a busy machine waits for the next.
    EXPECT_TRUE(eventually([&] {
        watched.desktop.pass(10s);
        return state_of(busy) == LockedFolderState::Locked;
    }));
    EXPECT_FALSE(mounter.is_mounted(busy.id));
    EXPECT_TRUE(mounter.is_mounted(free.id));
    // Told after the record changes.
    EXPECT_TRUE(eventually([&] { return watched.desktop.payloads(folder_lock::refresh_event).size() == 2; }));
    must(service.relock(free.id, nullptr));
}

/// Two mounted folders, and a lock round that left the busy one to retry.
class RetriedRound : public MountService {
protected:
    void SetUp() override {
        TAVIK_REQUIRE_FUSE();
        folders = mount_free_and_busy();
        ASSERT_TRUE(folders.held);
        ASSERT_THAT(auto_lock.lock_all(), testing::SizeIs(1)) << "the one in use is retried";
        retried = mounter.mounts();
    }
    // As at the program's exit: the retries end before what they use.
    ~RetriedRound() override { desktop.pool.stop(); }

    FreeAndBusy folders;
    const folder_lock::LockedFolder& busy = folders.busy;
    HeadlessDesktop desktop;
    folder_lock::FolderAutoLock auto_lock{service, desktop.notices, desktop.events, desktop.scheduler};
    std::vector<folder_lock::FolderMount> retried;
};

TEST_F(RetriedRound, ARoundThatLocksEverythingEndsTheRetriesOfTheRoundBefore) {
    folders.held = {};
    const auto locked = auto_lock.lock_all();
    ASSERT_THAT(locked, testing::SizeIs(1));
    EXPECT_EQ(locked[0].id, busy.id);
    // Mounted again by the user: the first round's retry, whose time comes and goes, leaves it be.
    must(service.unlock(busy.id, nullptr));
    desktop.pass(10s);
    desktop.pass(10s);
    EXPECT_EQ(state_of(busy), LockedFolderState::Unlocked);
    EXPECT_TRUE(mounter.is_mounted(busy.id));
    EXPECT_NE(mounter.mounts(), retried);
    must(service.relock(busy.id, nullptr));
}

TEST_F(RetriedRound, TheUsersReturnEndsTheRetriesAndAFolderStillMountedStaysSo) {
    auto_lock.stop_retrying();
    folders.held = {};
    desktop.pass(10s);
    desktop.pass(10s);
    EXPECT_TRUE(mounter.is_mounted(busy.id)) << "loose now, and no retry came for it";
    EXPECT_EQ(state_of(busy), LockedFolderState::Unlocked);
    must(service.relock(busy.id, nullptr));
}

TEST_F(RetriedRound, AFolderLockedAndMountedAgainByThePersonIsNeverTakenBackByTheRetryOfAnOlderRound) {
    // Let go of, locked and mounted again by the person within the round, well inside one second.
    folders.held = {};
    const auto began = std::chrono::steady_clock::now();
    must(service.relock(busy.id, nullptr));
    must(service.unlock(busy.id, nullptr));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
    const auto mounted_again = mounter.mounts();
    desktop.pass(10s);
    const bool after_retry = mounter.is_mounted(busy.id);
    desktop.pass(10s);
    std::cout << "[ figures  ] locked and mounted again in " << fmt::format("{:.0f}", took.count()) << " ms; mount "
              << (retried.empty() ? 0 : retried[0].number) << " retried, mount "
              << (mounted_again.empty() ? 0 : mounted_again[0].number) << " the person's; after the round's retry "
              << (after_retry ? "mounted" : "unmounted") << ", state " << enum_name(state_of(busy)) << "\n";
    EXPECT_TRUE(after_retry);
    EXPECT_TRUE(mounter.is_mounted(busy.id));
    EXPECT_EQ(state_of(busy), LockedFolderState::Unlocked);
    must(service.relock(busy.id, nullptr));
}

TEST_F(MountService, FilesOfAMountedFolderCopiedToTheClipboardAreRecordedAndWarnedOf) {
    TAVIK_REQUIRE_FUSE();
    write_with(place / "a.txt", "a", 0644, 1700000000);
    write_with(place / "sub/b.txt", "b", 0644, 1700000000);
    const auto folder = create_locked(place);
    must(service.unlock(folder.id, nullptr));
    const fs::path root = folder.mount_point;
    Watched watched(*this);
    auto& platform = watched.desktop.platform;
    const auto copy = [&](std::vector<fs::path> paths, std::optional<int64_t> owner) {
        platform.session.files_copied.emit({std::move(paths), owner});
    };
    const std::vector<fs::path> copied{root / "a.txt", root.native() + "x/c.txt", root.parent_path() / "WORK/a.txt",
                                       root / "sub/../sub/b.txt", "/etc/hosts"};

    copy(copied, getpid());
    EXPECT_TRUE(watched.recorded().empty()) << "the watch is off until it is switched on";
    EXPECT_FALSE(platform.clipboard.watching_files.get());
    must(watched.watch.set_clipboard_watch(true));
    EXPECT_TRUE(platform.clipboard.watching_files.get());
    EXPECT_EQ(test.vault->settings.get_or("folder_lock.clipboard_watch", ""), "true");

    copy(copied, getpid());
    const auto exe = must(own_executable()).native();
    const auto recorded = watched.recorded();
    ASSERT_EQ(recorded.size(), 2u) << "the sibling, the other case and the file elsewhere are not inside";
    for (const auto& [event, path] : std::vector<std::pair<folder_lock::AccessEvent, std::string>>{
             {recorded[0], "/a.txt"}, {recorded[1], "/sub/b.txt"}}) {
        EXPECT_EQ(event.folder_id, folder.id);
        EXPECT_EQ(event.exe, exe);
        EXPECT_EQ(event.path, path);
        EXPECT_EQ(event.kind, folder_lock::AccessKind::Clipboard);
    }
    auto shown = watched.desktop.notices.snapshot();
    ASSERT_EQ(shown.size(), 1u);
    const auto program = fs::path(exe).filename().native();
    EXPECT_EQ(shown[0].text, program + " 复制了加密文件：a.txt 等 2 个文件");
    EXPECT_EQ(shown[0].sub, "粘贴出去的副本是明文");
    EXPECT_EQ(shown[0].route, "/audit");
    EXPECT_EQ(shown[0].level, desktop::NoticeLevel::Warn);
    const Json payload{{"files", {"a.txt", "b.txt"}}, {"count", 2}, {"exe", exe}};
    EXPECT_THAT(watched.desktop.payloads(folder_lock::clipboard_copy_event), testing::ElementsAre(payload));

    copy({root / "sub/b.txt"}, std::nullopt);
    ASSERT_EQ(watched.recorded().size(), 1u);
    shown = watched.desktop.notices.snapshot();
    EXPECT_EQ(shown.back().text, "复制了加密文件：b.txt") << "no program to name";
    EXPECT_EQ(watched.desktop.payloads(folder_lock::clipboard_copy_event).back()["exe"], "");

    // After a restart the watch follows what the settings page shows.
    Watched restarted(*this);
    EXPECT_TRUE(restarted.desktop.platform.clipboard.watching_files.get());
    restarted.desktop.platform.session.files_copied.emit({{root / "a.txt"}, std::nullopt});
    EXPECT_EQ(restarted.recorded().size(), 1u);
    must(service.relock(folder.id, nullptr));
    watched.desktop.platform.session.files_copied.emit({{root / "a.txt"}, std::nullopt});
    EXPECT_TRUE(watched.recorded().empty()) << "no longer mounted";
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

    claim("/usr/bin/curious-indexer");
    // A new process is decided anew: the cache knows programs by their identity, and this one claims another.
    EXPECT_FALSE(read_file(place / "secret.txt"));
    {
        const std::lock_guard lock(mutex);
        ASSERT_FALSE(denied.empty());
        EXPECT_EQ(denied.back().exe, "/usr/bin/curious-indexer");
        EXPECT_FALSE(denied.back().reason.empty());
    }
    claim("/usr/bin/allowed-editor");
    must(service.relock(folder.id, nullptr));
}

/// `levels` folders named "d", one in the other.
fs::path nested(const fs::path& top, int levels) {
    auto path = top;
    for (int level = 0; level < levels; ++level) path /= "d";
    return path;
}

TEST_F(MountService, ADeepFolderMovedBelowAnotherStaysReachableAndEveryFileComesBack) {
    TAVIK_REQUIRE_FUSE();
    write_with(place / "top.txt", "at the top", 0644, 1700000000);
    const auto [folder, recovery_key] = create_mounted(place);
    // Each level adds 33 bytes to the path of the cipher folders beneath: 160 of them pass what one call takes.
    fs::create_directories(nested(place / "A", 100));
    fs::create_directories(nested(place / "B", 60));
    must(write_file_atomically(nested(place / "A", 100) / "bottom.txt", "at the bottom"));

    ASSERT_EQ(::rename((place / "A").c_str(), (nested(place / "B", 60) / "A").c_str()), 0) << std::strerror(errno);
    const auto moved = nested(nested(place / "B", 60) / "A", 100) / "bottom.txt";
    EXPECT_EQ(read_file(moved).value_or("<unreadable>"), "at the bottom");
    must(write_file_atomically(nested(place / "B", 60) / "beside.txt", "written after the move"));

    expect_every_file_back(folder, recovery_key,
                           {{"top.txt", "at the top"},
                            {moved.lexically_relative(place), "at the bottom"},
                            {nested("B", 60) / "beside.txt", "written after the move"}});
}

TEST_F(MountService, AFolderAsDeepAsThePlainSideAllowsHoldsItsFileThroughLockAndRecovery) {
    TAVIK_REQUIRE_FUSE();
    write_with(place / "top.txt", "at the top", 0644, 1700000000);
    const auto [folder, recovery_key] = create_mounted(place);
    // Eight times as deep as a cipher path that one call takes; the plain path still fits in one.
    constexpr int levels = 1000;
    const auto deepest = nested(place, levels);
    ASSERT_LT(deepest.native().size(), size_t{PATH_MAX - 100});
    {
        // One at a time, as `mkdir -p` does: the standard library refuses to make a path this deep on any disk.
        auto at = place;
        for (int level = 0; level < levels; ++level) {
            at /= "d";
            ASSERT_EQ(::mkdir(at.c_str(), 0755), 0) << "level " << level << ": " << std::strerror(errno);
        }
    }
    must(write_file_atomically(deepest / "deepest.txt", "far down"));
    EXPECT_EQ(read_file(deepest / "deepest.txt").value_or("<unreadable>"), "far down");

    expect_every_file_back(folder, recovery_key,
                           {{"top.txt", "at the top"}, {nested("", levels) / "deepest.txt", "far down"}});
}

/// Writes `bytes` more than the disk can hold and closes: what the close answers.
int write_past_a_full_disk(const fs::path& path, size_t bytes) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(file, 0) << std::strerror(errno);
    const std::string block(64 << 10, 'x');
    for (size_t written = 0; written < bytes; written += block.size()) {
        if (::write(file, block.data(), block.size()) < 0) break;
    }
    return ::close(file) == 0 ? 0 : errno;
}

TEST_F(MountService, ALockWhoseWriteBackFailsLeavesALockToResumeRatherThanAnUnlockedFolder) {
    TAVIK_REQUIRE_FUSE();
    SmallDisk disk(test.home / "small", 1 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    const auto folder_path = disk / "work";
    write_with(folder_path / "kept.txt", "already there", 0644, 1700000000);
    const auto [folder, recovery_key] = create_mounted(folder_path);
    // Its close can't write it back, and the volume keeps what was written for the unmount's last try.
    EXPECT_NE(write_past_a_full_disk(folder_path / "large.bin", 2 << 20), 0);

    const auto failed = service.relock(folder.id, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().text, testing::StartsWith("卸载失败: 写回 "));
    // Nothing is served any more, and the record says so: a lock that stopped midway.
    EXPECT_FALSE(mounter.is_mounted(folder.id));
    EXPECT_EQ(state_of(folder), LockedFolderState::Error);

    EXPECT_EQ(must(service.resume(folder.id, nullptr)).state, LockedFolderState::Locked);
    EXPECT_TRUE(names_in(folder_path).empty());
    must(service.unlock(folder.id, nullptr));
    EXPECT_EQ(read_file(folder_path / "kept.txt").value_or("<unreadable>"), "already there");
    // A new file that no write-back ever saved is gone.
    EXPECT_FALSE(fs::exists(folder_path / "large.bin"));
    must(service.relock(folder.id, nullptr));
}

TEST_F(MountService, AFileWhoseCloseFoundTheDiskFullIsWrittenBackWholeOnceThereIsRoom) {
    TAVIK_REQUIRE_FUSE();
    SmallDisk disk(test.home / "small", 1 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    const auto folder_path = disk / "work";
    write_with(folder_path / "kept.txt", "already there", 0644, 1700000000);
    const auto [folder, recovery_key] = create_mounted(folder_path);
    must(write_file_atomically(folder_path / "filler.bin", std::string(300 << 10, 'f')));

    const int file = ::open((folder_path / "large.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(file, 0) << std::strerror(errno);
    std::string accepted;
    for (char mark = 'a'; accepted.size() < (2u << 20); mark = mark == 'z' ? 'a' : char(mark + 1)) {
        const std::string block(64 << 10, mark);
        if (::write(file, block.data(), block.size()) < 0) break;
        accepted += block;
    }
    ASSERT_FALSE(accepted.empty());
    EXPECT_EQ(::close(file) == 0 ? 0 : errno, ENOSPC);
    // The volume still holds what the close couldn't write: a later open sees it, and the lock writes it back.
    EXPECT_EQ(read_file(folder_path / "large.bin").value_or("<unreadable>"), accepted);
    ASSERT_TRUE(fs::remove(folder_path / "filler.bin"));
    must(service.relock(folder.id, nullptr));

    must(service.unlock(folder.id, nullptr));
    EXPECT_EQ(read_file(folder_path / "large.bin").value_or("<unreadable>"), accepted);
    EXPECT_EQ(read_file(folder_path / "kept.txt").value_or("<unreadable>"), "already there");
    must(service.relock(folder.id, nullptr));
}

/// A folder of the home seen through bindfs, which refuses a rename that must not replace, as network file systems do.
class BindMount {
public:
    BindMount(const fs::path& backing, fs::path place) : place_(std::move(place)) {
        must(create_folders(backing));
        must(create_folders(place_));
        const auto ran =
            must(run_process({.program = "bindfs", .args = {backing.native(), place_.native()}}, {.timeout = 60s}));
        if (!ran.status.success()) throw std::runtime_error("bindfs: " + ran.err);
    }
    ~BindMount() {
        (void)run_process({.program = "fusermount3", .args = {"-u", "-z", place_.native()}}, {.timeout = 60s});
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

private:
    fs::path place_;
};

TEST_F(MountService, AFolderOnAFileSystemWithoutRenamesThatRefuseToReplaceLocksAndUnlocksInEitherMode) {
    TAVIK_REQUIRE_FUSE();
    const BindMount share(test.home / "backing", test.home / "share");
    for (const auto mode : {folder_lock::LockMode::Mount, folder_lock::LockMode::Archive}) {
        SCOPED_TRACE(mode == folder_lock::LockMode::Mount ? "mount mode" : "archive mode");
        const auto folder_path = test.home / "share" / (mode == folder_lock::LockMode::Mount ? "mounted" : "archived");
        write_with(folder_path / "notes.txt", "plain words", 0640, 1700000000);
        const auto created = service.create({folder_path.native(), std::nullopt, mode, {}, false});
        ASSERT_TRUE(created) << created.error().text;
        must(service.confirm_recovery(created->folder.id));
        const auto locked = service.lock(created->folder.id, nullptr);
        ASSERT_TRUE(locked) << locked.error().text;
        if (mode == folder_lock::LockMode::Archive) {
            EXPECT_TRUE(names_in(folder_path).empty());
            must(service.unlock(created->folder.id, nullptr));
        }
        EXPECT_EQ(read_file(folder_path / "notes.txt").value_or("<unreadable>"), "plain words");
        must(write_file_atomically(folder_path / "new.txt", "added"));

        EXPECT_EQ(must(service.relock(created->folder.id, nullptr)).state, LockedFolderState::Locked);
        EXPECT_TRUE(names_in(folder_path).empty());
        must(service.unlock(created->folder.id, nullptr));
        EXPECT_EQ(read_file(folder_path / "new.txt").value_or("<unreadable>"), "added");
        EXPECT_EQ(read_file(folder_path / "notes.txt").value_or("<unreadable>"), "plain words");
        must(service.relock(created->folder.id, nullptr));
    }
}

}  // namespace
}  // namespace tavik::test
