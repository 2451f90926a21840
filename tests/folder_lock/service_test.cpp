/*
 * Runs FolderLockService on real folders, from registration through lock, verify, repair and
 * unlock to recovery and removal. The fixture fills a sample folder and takes snapshots, against
 * which tests show that a refusal changed nothing or that an unlock brought everything back. Some
 * tests act in the middle of a run, from the progress callback, or let other programs hold files
 * open; others damage the volume and check that the folder ends in the Error state. The order that
 * the service demands is create, confirm the recovery key, lock, and only then unlock.
 */
#include "folder_lock/folder_service.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include "base/encoding.h"
#include "base/log.h"
#include "base/text.h"
#include "encrypted_files/container.h"
#include "folder_lock/policy/occupancy.h"
#include "folder_lock/test_folders.h"
#include "support/eventually.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

using namespace folder_lock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A bare name excludes folders at any depth, in the sample both node_modules and web/node_modules.
const std::vector<ExcludeRule> node_modules{{"node_modules", true}};

// A success gets a text of its own, so a call that should have failed shows as a plain mismatch,
// and no error is read from a result that has none.
std::string failure(const auto& result) {
    return result ? std::string("succeeded") : result.error().message();
}

// The snapshots are taken in the constructor, before the body of a test runs. A test that adds
// files first and compares afterwards must take its snapshot again.
class FolderService : public FolderServiceTest {
protected:
    FolderService() {
        fill_sample_folder(folder, outside);
        before = snapshot(folder);
        outside_before = snapshot(outside);
    }

    /// What a lock must leave: links, the FIFO, the excluded folders and the folders that hold them.
    std::map<std::string, Found> left_by_lock() const {
        std::map<std::string, Found> left;
        for (const auto& [path, found] : before) {
            // bin and web are named by hand, since they stay only for what they hold. 文档 and empty
            // are not in the result, so a lock is expected to remove them.
            const bool kept = found.type == 'l' || found.type == 'p' ||
                              path.find("node_modules") != std::string::npos || path == "bin" || path == "web";
            if (kept) left[path] = found;
        }
        return left;
    }

    // Gets the key of the volume from the vault's encryption, the id of the folder and the salt in
    // its ledger, so that a test can find blobs and rewrite indexes behind the service's back.
    Secret volume_key_of(const LockedFolder& locked) {
        return must(encrypted_files::FileLockKeys(test.vault->db, test.vault->encryption)
                        .folder_volume_key(locked.id, must(service.ledger().get(locked.id)).key_salt));
    }

    fs::path folder = place / "项目";
    fs::path outside = place / "outside";
    std::map<std::string, Found> before, outside_before;
};

/// A chain of `levels` folders of a long name below `top`, made and read by descriptors: its plain path is longer than
/// one call takes, so nothing on the way may name it whole.
class DeepChain {
public:
    DeepChain(fs::path top, int levels) : top_(std::move(top)), levels_(levels) {}

    void write(const std::string& name, std::string_view bytes) const {
        must(create_folders(top_));
        UniqueFd at(::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Each name is resolved from the folder opened just before, so a call gets one name of
        // forty bytes however deep the chain is.
        for (int level = 0; level < levels_; ++level) {
            ASSERT_EQ(::mkdirat(at.get(), name_.c_str(), 0755), 0) << level << ": " << std::strerror(errno);
            at = UniqueFd(::openat(at.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        // O_EXCL turns a file left at the bottom into an error, so the test can't go on with bytes
        // it didn't write.
        const UniqueFd file(::openat(at.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        must(write_all(file, bytes));
    }

    // Tells in its text how far it got instead of failing. After a lock the chain may be gone,
    // which a caller expects, and it need only compare the text with the contents.
    std::string read(const std::string& name) const {
        UniqueFd at(::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Stops at the first folder that can't be opened, so that no later call is given an
        // invalid descriptor.
        for (int level = 0; level < levels_ && at; ++level) {
            at = UniqueFd(::openat(at.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        if (!at) return "<no folder>";
        const UniqueFd file(::openat(at.get(), name.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) return "<no file>";
        return read_up_to(file, 1 << 20).value_or("<unreadable>");
    }

private:
    fs::path top_;
    int levels_;
    std::string name_ = "a folder whose name is forty bytes long.";
};

TEST_F(FolderService, AFolderDeeperThanOnePathCanNameLocksVerifiesUnlocksAndRecovers) {
    // 41 bytes of plain path a level and 33 of cipher path: both pass what one call takes.
    constexpr int levels = 200;
    // 200 levels make 8,200 bytes of plain path and 6,600 of cipher path, while PATH_MAX is 4,096
    // on Linux.
    const auto deep = place / "deep";
    const DeepChain chain(deep, levels);
    chain.write("bottom.txt", "at the bottom");

    auto locked = create(deep);
    EXPECT_EQ(must(service.lock(locked.id, nullptr)).state, LockedFolderState::Locked);
    EXPECT_NE(chain.read("bottom.txt"), "at the bottom");
    const auto verified = must(service.verify(locked.id, nullptr));
    EXPECT_TRUE(verified.healthy);
    // The chain holds a single file, so a count of 1 shows that the check got all the way to the
    // bottom.
    EXPECT_EQ(verified.checked_files, 1u);
    EXPECT_TRUE(must(service.repair(locked.id, nullptr)).dropped_missing.empty());

    // The chain is rebuilt under another top folder, so the restore must cope with the depth on
    // its target side too.
    const auto recovered = test.home / "recovered";
    EXPECT_EQ(must(service.recover(locked.cipher_root, recovery_key, recovered, nullptr)), 1u);
    EXPECT_EQ(DeepChain(recovered, levels).read("bottom.txt"), "at the bottom");
    EXPECT_EQ(must(service.unlock(locked.id, nullptr)).state, LockedFolderState::Unlocked);
    EXPECT_EQ(chain.read("bottom.txt"), "at the bottom");
}

TEST_F(FolderService, LocksAndUnlocksEveryFileWithItsBytesModeAndTime) {
    auto locked = create(folder, node_modules);
    EXPECT_EQ(locked.cipher_root, (place / "项目.tvkvault").native());
    EXPECT_EQ(fs::status(locked.cipher_root).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(fs::path(locked.cipher_root) / ".tvk-recovery").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    std::vector<VolumeProgress> reports;
    locked = must(service.lock(locked.id, [&](const VolumeProgress& progress) { reports.push_back(progress); }));
    EXPECT_EQ(locked.state, LockedFolderState::Locked);
    EXPECT_EQ(locked.file_count, 9);
    EXPECT_EQ(snapshot(folder), left_by_lock());
    EXPECT_EQ(snapshot(outside), outside_before);  // The hard link's other name is untouched.
    // One report for the scan, one for each of the nine files and one for the end make eleven;
    // more are allowed.
    ASSERT_GE(reports.size(), 11);
    EXPECT_EQ(reports.front().phase, VolumePhase::Scanning);
    EXPECT_EQ(std::tie(reports.back().phase, reports.back().current, reports.back().total),
              std::make_tuple(VolumePhase::Finalizing, uint64_t{9}, uint64_t{9}));
    EXPECT_TRUE(must(service.verify(locked.id, nullptr)).healthy);

    // Another reader gets every file back from the volume with the recovery key that registration showed.
    const auto read =
        must(parse_json(python_output("tests/folder_lock/read_volume.py", {locked.cipher_root, recovery_key})));
    // A program apart from the service reads the volume here, so a fault that writing and reading
    // had in common would not go unseen.
    EXPECT_EQ(hex_decode(*as_string(member(member(read, "文档/big.bin"), "hex"))), before.at("文档/big.bin").bytes);
    // The mode comes out of the volume itself, so it is stored there and not merely left on the
    // folder.
    EXPECT_EQ(as_int(member(member(read, "id_ed25519"), "mode")), 0600);

    const auto unlocked = must(service.unlock(locked.id, nullptr));
    EXPECT_EQ(unlocked.state, LockedFolderState::Unlocked);
    EXPECT_TRUE(unlocked.last_unlocked_at);
    auto after = snapshot(folder);
    // The modes of these four folders are not compared. Taking them from the first snapshot lets
    // the comparison below cover all the rest, contents and file modes included.
    for (const auto* folder_made : {"bin", "web", "文档", "empty"})
        after.at(folder_made).mode = before.at(folder_made).mode;
    EXPECT_EQ(after, before);
    EXPECT_EQ(snapshot(outside), outside_before);
}

TEST_F(FolderService, RefusesWhatItCantLockBeforeTouchingAnything) {
    fs::create_directories(test.home.folders().app_data());
    // A volume is named after its folder with .tvkvault added, so this one already stands where
    // the volume of "taken" would go.
    fs::create_directories(place / "taken.tvkvault");
    fs::create_directories(place / "taken");
    fs::create_directories(place / "registered");
    const auto registered = create(place / "registered");
    // Each path goes through preview, which reports the refusal as a reason, and through create,
    // which fails with it, so the two must agree. Overlap is refused for a folder inside a
    // registered one and for the volume beside it. The home folder is refused because it holds the
    // data folder somewhere below it.
    const struct {
        fs::path path;
        std::string refusal;
    } cases[] = {
        {"/", "不能对整个磁盘根目录加锁"},
        {"/usr/share", "不能对系统目录加锁: /usr/share"},
        {"/etc", "不能对系统目录加锁: /etc"},
        {test.home.path(), "不能对存放 Tavik 数据或钥匙串的目录加锁"},
        {test.home.folders().app_data(), "不能对存放 Tavik 数据或钥匙串的目录加锁"},
        {place / "registered", "该文件夹已被加锁"},
        {place / "registered/inner", "与已加锁的文件夹重叠"},
        {place / "registered.tvkvault", "与已加锁的文件夹重叠"},
        {"work/relative", "路径必须是绝对路径"},
    };
    for (const auto& [path, refusal] : cases) {
        SCOPED_TRACE(path.native());
        // The folder must exist, or the refusal could be about a missing folder and not about the
        // rule in question.
        if (path.is_absolute()) fs::create_directories(path);
        const auto preview = must(service.preview(path.native(), {}));
        EXPECT_FALSE(preview.eligible);
        EXPECT_THAT(preview.reason.value_or(""), HasSubstr(refusal));
        EXPECT_THAT(failure(service.create({path.native(), std::nullopt, LockMode::Archive, {}, false})),
                    HasSubstr(refusal));
    }
    EXPECT_THAT(failure(service.create({(place / "taken").native(), std::nullopt, LockMode::Archive, {}, false})),
                HasSubstr("旁边已存在"));
    EXPECT_THAT(failure(service.create({folder.native(), std::nullopt, LockMode::Mount, {}, false})),
                HasSubstr("虚拟盘模式还不能用"));
    EXPECT_FALSE(service.backend_status().mount_available);
    EXPECT_EQ(snapshot(folder), before);
    // Only the folder registered on purpose is listed, so none of the refused calls left an entry
    // behind.
    EXPECT_EQ(must(service.ledger().list()).size(), 1);
    (void)registered;
}

TEST_F(FolderService, PreviewsCountsAndExcludedFoldersAtAnyDepth) {
    const auto preview = must(service.preview(folder.native(), node_modules));
    EXPECT_TRUE(preview.eligible);
    EXPECT_EQ(preview.file_count, 9);
    ASSERT_EQ(preview.excluded.size(), 2);
    // Compared as a set, so the order in which the two are found doesn't matter.
    std::set<std::string> excluded{preview.excluded[0].rel_path, preview.excluded[1].rel_path};
    EXPECT_EQ(excluded, (std::set<std::string>{"node_modules", "web/node_modules"}));
    EXPECT_EQ(default_excludes().size(), 8);
    EXPECT_EQ(must(service.preview((place / "missing").native(), {})).reason, "目录不存在");
}

TEST_F(FolderService, ANameThatIsNotUtf8IsRefusedBeforeAnythingIsDeleted) {
    // The byte 0xff occurs nowhere in UTF-8, but Linux accepts it in a file name.
    write_with(folder / std::string("bad\xff name"), "bytes", 0644, 1700000000);
    // Taken again, so that the badly named file is part of the comparison.
    before = snapshot(folder);
    const auto locked = create(folder, node_modules);
    EXPECT_THAT(failure(service.lock(locked.id, nullptr)), HasSubstr("文件名不是 UTF-8"));
    // The name is only found once the run is under way, so the folder ends as Error and not as
    // Pending, although its files are untouched.
    EXPECT_EQ(state_of(locked), LockedFolderState::Error);
    EXPECT_EQ(snapshot(folder), before);
}

TEST_F(FolderService, TheLockWaitsForTheRecoveryKeyToBeConfirmed) {
    const auto created = must(service.create({folder.native(), std::nullopt, LockMode::Archive, {}, false}));
    ASSERT_TRUE(created.recovery_key);
    EXPECT_EQ(failure(service.lock(created.folder.id, nullptr)),
              "文件夹加密失败: 请先导出并确认保存恢复密钥，否则忘记密码后文件将永久无法打开");
    // The lock was turned down before a run began, so the state is still the one that registration
    // gave.
    EXPECT_EQ(state_of(created.folder), LockedFolderState::Pending);
    must(service.export_recovery_file(created.folder.id, *created.recovery_key, place / "key.txt"));
    // The key has the last line of the file to itself, with a newline before and after it.
    EXPECT_THAT(must(read_text_file(place / "key.txt")), ::testing::EndsWith("\n" + *created.recovery_key + "\n"));
    must(service.confirm_recovery(created.folder.id));
    // The first registration in this vault has shown the recovery key already. A second folder
    // gets none to show.
    fs::create_directories(place / "second");
    EXPECT_FALSE(
        must(service.create({(place / "second").native(), std::nullopt, LockMode::Archive, {}, false})).recovery_key);
}

/// A machine that can mount, whose every mount is refused.
class RefusingMounter final : public VolumeMounter {
public:
    // Says that mounting works, so that create accepts the mount mode and the failure comes only
    // at the mount itself, after the files are encrypted.
    MountCheck check() const override { return {true, "test", ""}; }
    Status clear_stale(const LockedFolder&) override { return {}; }
    Status mount(const LockedFolder&, Secret) override { return folder_lock_error("挂载点已被占用"); }
    Status unmount(std::string_view) override { return {}; }
    Result<bool> unmount_exactly(const FolderMount&, WhenBusy) override { return false; }
    bool is_mounted(std::string_view) const override { return false; }
    std::vector<std::string> mounted() const override { return {}; }
    std::vector<FolderMount> mounts() const override { return {}; }
    int64_t last_activity() const override { return 0; }
    void forget_activity() override {}
};

TEST_F(FolderService, AMountModeRunWhoseMountFailsSaysSoAndStaysLocked) {
    RefusingMounter mounter;
    // A service of its own on the fixture's database, given the mounter that refuses.
    FolderLockService mounting{test.vault->db,
                               test.vault->encryption,
                               {test.home.folders().app_data(), test.home / ".local/share/keyrings"},
                               test.clock,
                               &mounter};
    const auto plain = place / "plain";
    write_with(plain / "a.txt", "a", 0644, 1700000000);
    const auto created = must(mounting.create({plain.native(), std::nullopt, LockMode::Mount, {}, false}));
    must(mounting.confirm_recovery(created.folder.id));
    const auto log = test.home / "Tavik.log";
    // The failed mount shows nowhere but in the log, so the log goes to a file for this one run.
    // It is set back to stderr right after, or later tests would go on writing to that file.
    start_logging({.file = log});
    const auto locked = mounting.lock(created.folder.id, nullptr);
    start_logging({.console = stderr});

    // The files are encrypted by the time the mount fails, so the lock counts as a success and the
    // folder stays Locked.
    ASSERT_TRUE(locked) << locked.error().message();
    EXPECT_EQ(locked->state, LockedFolderState::Locked);
    EXPECT_EQ(locked->file_count, 1);
    EXPECT_TRUE(names_in(plain).empty());
    EXPECT_THAT(must(read_text_file(log)), HasSubstr("加密完成后自动挂载失败，保持锁定状态 [plain]: "));
}

TEST_F(FolderService, FilesThatChangeDuringTheRunAreKeptAndTheResumeLocksThem) {
    const auto locked = create(folder, node_modules);
    bool changed = false;
    const auto run = service.lock(locked.id, [&](const VolumeProgress& progress) {
        // The edits must come after the files were encrypted and before their plain copies go,
        // which is what the last phase offers. The flag makes them happen once, however many
        // reports that phase sends.
        if (progress.phase != VolumePhase::Finalizing || changed) return;
        changed = true;
        write_with(folder / "Makefile", "all:\n\tcc -O2 main.c\n", 0644, 1700000100);
        write_with(folder / "文档/new.txt", "written meanwhile", 0644, 1700000101);
    });
    EXPECT_THAT(failure(run), HasSubstr("在加密期间新增或被改动，已原样保留"));
    EXPECT_EQ(state_of(locked), LockedFolderState::Error);
    EXPECT_EQ(must(read_file(folder / "Makefile")), "all:\n\tcc -O2 main.c\n");
    EXPECT_EQ(must(read_file(folder / "文档/new.txt")), "written meanwhile");

    // The resume takes in the changed file and the new one as they are now, and the unlock below
    // must give back these contents and not those of the first run.
    EXPECT_EQ(must(service.resume(locked.id, nullptr)).state, LockedFolderState::Locked);
    EXPECT_FALSE(fs::exists(folder / "Makefile"));
    must(service.unlock(locked.id, nullptr));
    EXPECT_EQ(must(read_file(folder / "Makefile")), "all:\n\tcc -O2 main.c\n");
    EXPECT_EQ(must(read_file(folder / "文档/new.txt")), "written meanwhile");
    // This name differs from Makefile only in the case of one letter, so a mix-up of the two would
    // show here.
    EXPECT_EQ(must(read_file(folder / "makefile")), "other\n");
}

TEST_F(FolderService, AFileThatAProgramHoldsOpenRefusesTheLockBeforeAnythingChanges) {
    const auto locked = create(folder, node_modules);
    // Unlinked while open, the file would keep its plaintext on the disk, and the program's later writes would be
    // lost.
    auto holder = must(ChildProcess::start({.program = "/usr/bin/tail", .args = {"-f", (folder / "Makefile").native()}},
                                           {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null}));
    ASSERT_TRUE(eventually([&] { return !folder_holders(folder).empty(); }));
    EXPECT_THAT(failure(service.lock(locked.id, nullptr)), HasSubstr(fmt::format("tail（PID {}）", holder.pid())));
    // The look for open files comes before the run starts, so the state stays Pending and does not
    // turn to Error.
    EXPECT_EQ(state_of(locked), LockedFolderState::Pending);
    EXPECT_EQ(snapshot(folder), before);

    holder.kill();
    // The file is let go only when the process has ended, so the next lock must wait for that.
    ASSERT_TRUE(holder.wait(10s));
    EXPECT_EQ(must(service.lock(locked.id, nullptr)).state, LockedFolderState::Locked);
}

TEST_F(FolderService, AFileThatAProgramOpensDuringTheRunIsKeptWithWhatItWritesAfterwards) {
    const auto logs = place / "logs";
    const std::string block(30 * 1024, 'x');
    must(create_folders(logs));
    // 600 files of 30 KiB, about 18 MB, so that the run has work left after its first report.
    for (int i = 0; i < 600; ++i) must(write_file_atomically(logs / fmt::format("{:03}.dat", i), block));
    must(write_file_atomically(logs / "log.txt", "start\n"));
    const auto locked = create(logs);
    // Opens the log at the run's first file, after the look at the start, and writes only once the run is over.
    std::optional<ChildProcess> writer;
    const auto run = service.lock(locked.id, [&](const VolumeProgress& progress) {
        if (progress.phase != VolumePhase::Encrypting || writer) return;
        // The shell opens the log for appending on descriptor 3 and then waits in read. It holds
        // the file without having written to it, so neither size nor time gives it away.
        writer.emplace(must(ChildProcess::start(
            {.program = "/bin/sh",
             .args = {"-c", R"(exec 3>>"$1"; echo opened; read go; echo late >&3)", "sh", (logs / "log.txt").native()}},
            {.in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Null})));
        // The callback doesn't return before the shell has the file open, so the run can't get
        // ahead of it.
        ASSERT_EQ(must(writer->output().read_line(10s)), "opened");
    });
    ASSERT_TRUE(writer);
    must(writer->write("go\n"));
    ASSERT_TRUE(writer->wait(10s));

    EXPECT_THAT(failure(run), HasSubstr("1 个文件正被其他程序打开，已原样保留，以免丢失它们之后写入的内容（log.txt）"));
    EXPECT_EQ(state_of(locked), LockedFolderState::Error);
    // The late line is there because the file was kept. Had it been unlinked, the write would have
    // gone to a file without a name and been lost with the descriptor.
    EXPECT_EQ(must(read_file(logs / "log.txt")), "start\nlate\n");
    EXPECT_THAT(names_in(logs), ElementsAre("log.txt"));

    EXPECT_EQ(must(service.resume(locked.id, nullptr)).state, LockedFolderState::Locked);
    must(service.unlock(locked.id, nullptr));
    EXPECT_EQ(must(read_file(logs / "log.txt")), "start\nlate\n");
    // The 600 numbered files and the log.
    EXPECT_EQ(names_in(logs).size(), 601);
}

TEST_F(FolderService, ARelockForgetsWhatWasDeletedOrRenamedAndLeavesANewlyExcludedFolder) {
    auto locked = create(folder, node_modules);
    must(service.lock(locked.id, nullptr));
    must(service.unlock(locked.id, nullptr));
    fs::remove(folder / "makefile");
    // To the volume a rename is one file gone and another one new, so the old name must be dropped
    // as well as the new one added.
    fs::rename(folder / "文档/笔记 一.txt", folder / "文档/笔记 二.txt");
    write_with(folder / "web/index.html", "<p>live</p>", 0644, 1700000200);
    auto rules = node_modules;
    // The volume still holds web/index.html from the first lock, when web was not excluded.
    rules.push_back({"web", true});
    // The relock gets no rules as an argument; it finds the new exclusion in the ledger.
    must(service.ledger().update_policy(locked.id, PolicyMode::Off, rules, false));

    must(service.relock(locked.id, nullptr));
    EXPECT_EQ(must(read_file(folder / "web/index.html")), "<p>live</p>");
    must(service.unlock(locked.id, nullptr));
    // Both names were gone before the relock. Had the volume kept their entries, this unlock would
    // have brought them back.
    EXPECT_FALSE(fs::exists(folder / "makefile"));
    EXPECT_FALSE(fs::exists(folder / "文档/笔记 一.txt"));
    EXPECT_EQ(must(read_file(folder / "文档/笔记 二.txt")), "你好，世界");
    // The page stayed in place through the lock, and the older copy from the first lock must not
    // replace it on the unlock.
    EXPECT_EQ(must(read_file(folder / "web/index.html")), "<p>live</p>");
    EXPECT_EQ(must(service.ledger().get(locked.id)).state, LockedFolderState::Unlocked);
}

TEST_F(FolderService, ACutBlobFailsItsRestoreWithoutAHalfFileAndRepairLetsTheRestUnlock) {
    const auto locked = create(folder, node_modules);
    must(service.lock(locked.id, nullptr));
    const fs::path root = locked.cipher_root;
    const auto key = volume_key_of(locked);
    // Blobs lie in the volume under the ids in the indexes, not under their plain names. The path
    // is therefore walked a level at a time: the root index gives the folder's id, and the index
    // in that folder gives the id of the file.
    const auto folder_blob = root / entry_named(key, root, "文档").i;
    const auto big_blob = folder_blob / entry_named(key, folder_blob, "big.bin").i;
    // Cuts the blob after its header and two full chunks. Each chunk that is left is whole, so
    // only the missing end can show the damage.
    fs::resize_file(big_blob, encrypted_files::container_header_size + 2 * encrypted_files::full_chunk_size);

    const auto verified = must(service.verify(locked.id, nullptr));
    EXPECT_EQ(verified.corrupted, std::vector<std::string>{"文档/big.bin"});
    EXPECT_THAT(failure(service.unlock(locked.id, nullptr)), HasSubstr("big.bin"));
    EXPECT_EQ(state_of(locked), LockedFolderState::Error);
    EXPECT_FALSE(fs::exists(folder / "文档/big.bin"));
    // The failed restore must not leave its temporary file behind either.
    for (const auto& [path, found] : snapshot(folder))
        EXPECT_FALSE(path.find(".tvk-restore-") != std::string::npos) << path;

    // The partial restore is locked again, the blob quarantined, and the rest unlocks.
    must(service.resume(locked.id, nullptr));
    const auto repaired = must(service.repair(locked.id, nullptr));
    EXPECT_EQ(repaired.quarantined_corrupted, std::vector<std::string>{"文档/big.bin"});
    must(service.unlock(locked.id, nullptr));
    EXPECT_EQ(must(read_file(folder / "文档/笔记 一.txt")), "你好，世界");
    EXPECT_FALSE(fs::exists(folder / "文档/big.bin"));
}

TEST_F(FolderService, AnIndexNameThatLeavesTheFolderIsRefused) {
    const auto locked = create(folder, node_modules);
    must(service.lock(locked.id, nullptr));
    const fs::path root = locked.cipher_root;
    const auto key = volume_key_of(locked);
    // The first case has a name that climbs out of the plain folder, the second an id that climbs
    // out of the volume.
    for (const auto& [name, id] : {std::pair<std::string, std::string>{"../escaped", "x"}, {"fine", "../../x"}}) {
        auto index = must(load_dir_index_copy(key, root));
        const auto kept = index.e;
        auto entry = index.e.front();
        entry.n = name;
        // "x" stands for no change: the first case keeps the id of the copied entry, so that its
        // name alone is wrong.
        if (id != "x") entry.i = id;
        index.e.insert(index.e.begin(), entry);
        // The index is written with the folder's own key, so it decrypts like a good one and only
        // the check of names can stop it.
        must(save_dir_index(key, root, index));
        EXPECT_THAT(failure(service.unlock(locked.id, nullptr)), HasSubstr("目录索引里有无效的名称"));
        EXPECT_FALSE(fs::exists(place / "escaped"));
        // Puts the good index back and sets the state to Locked again, so that the second case
        // starts where the first did.
        must(save_dir_index(key, root, {1, kept}));
        must(service.ledger().set_state(locked.id, LockedFolderState::Locked));
    }
}

TEST_F(FolderService, RecoversACopiedVolumeInAnotherProfileWithTheRecoveryKeyAlone) {
    const auto locked = create(folder, node_modules);
    must(service.lock(locked.id, nullptr));
    const auto copy = test.home / "usb/项目.tvkvault";
    fs::create_directories(copy.parent_path());
    fs::copy(locked.cipher_root, copy, fs::copy_options::recursive);

    // Another vault with its own database, which has no entry for this folder. The volume and the
    // recovery key are all there is to go on.
    TestVault other;
    FolderLockService elsewhere(other.vault->db, other.vault->encryption, {}, other.clock);
    const auto target = other.home / "restored";
    // Swaps the first five characters, a group and its dash, so the key is wrong but still has its
    // usual form and length.
    EXPECT_THAT(failure(elsewhere.recover(copy, "AAAA-" + recovery_key.substr(5), target, nullptr)),
                HasSubstr("恢复密钥不正确"));
    EXPECT_THAT(failure(elsewhere.recover(copy, recovery_key, copy / "inside", nullptr)), HasSubstr("密文卷里面"));
    // A target that holds nothing but a node_modules folder still counts as not empty.
    write_with(other.home / "busy/node_modules/x", "x", 0644, 0);
    EXPECT_THAT(failure(elsewhere.recover(copy, recovery_key, other.home / "busy", nullptr)),
                HasSubstr("目标目录不为空"));
    EXPECT_THAT(failure(elsewhere.recover(other.home.path(), recovery_key, target, nullptr)),
                HasSubstr("缺少恢复文件"));

    // A key copied by hand, in small letters and with spaces for dashes, must count as the same
    // key.
    std::string lower = ascii_lower(recovery_key);
    std::replace(lower.begin(), lower.end(), '-', ' ');
    EXPECT_EQ(must(elsewhere.recover(copy, lower, target, nullptr)), 9);
    auto restored = snapshot(target);
    for (const auto& [path, found] : before) {
        // Links, the FIFO and the excluded folders were never taken into the volume, and folders
        // are not compared here, so only the other regular files are.
        if (found.type != 'f' || path.find("node_modules") != std::string::npos) continue;
        EXPECT_EQ(restored[path], found) << path;
    }
}

TEST_F(FolderService, RemovalLetsTheLiveFilesWinAndKeepsAVolumeThatHoldsMore) {
    auto locked = create(folder, node_modules);
    must(service.lock(locked.id, nullptr));
    must(service.unlock(locked.id, nullptr));
    write_with(folder / "Makefile", "edited since the unlock\n", 0644, 1700000300);
    EXPECT_THAT(failure(service.remove(locked.id, fs::path(locked.cipher_root) / "out", nullptr)),
                HasSubstr("密文卷里面"));
    // Without a folder to put the files in, they belong in the original one, where the edited
    // Makefile must win over the older copy in the volume.
    must(service.remove(locked.id, std::nullopt, nullptr));
    EXPECT_EQ(must(read_file(folder / "Makefile")), "edited since the unlock\n");
    EXPECT_FALSE(fs::exists(locked.cipher_root));
    EXPECT_FALSE(must(service.ledger().load(locked.id)));

    // A volume with a quarantine outlives the removal; its files still come back.
    fs::remove_all(place / "second");
    fill_sample_folder(place / "second", place / "outside2");
    locked = create(place / "second", node_modules);
    must(service.lock(locked.id, nullptr));
    // A blob in quarantine is not among the files that the removal restores, so deleting the
    // volume would lose it.
    write_with(fs::path(locked.cipher_root) / ".tvk-quarantine/run/blob", "kept", 0600, 0);
    must(service.remove(locked.id, place / "elsewhere", nullptr));
    EXPECT_EQ(must(read_file(place / "elsewhere/makefile")), "other\n");
    EXPECT_TRUE(fs::exists(fs::path(locked.cipher_root) / ".tvk-quarantine/run/blob"));
}

TEST_F(FolderService, DecoysFillTheLockedFolderAndOnlyUntouchedOnesAreCleared) {
    const auto locked = create(folder, node_modules, true);
    must(service.lock(locked.id, nullptr));
    EXPECT_TRUE(fs::is_regular_file(folder / "Makefile"));
    EXPECT_TRUE(fs::is_regular_file(folder / "文档/big.bin"));
    EXPECT_NE(must(read_file(folder / "Makefile")), before.at("Makefile").bytes);
    // Overwrites a decoy. From here on it is a file of the user, which the unlock may neither
    // delete nor replace.
    write_with(folder / "makefile", "the user's own words", 0644, 1700000400);

    EXPECT_THAT(failure(service.unlock(locked.id, nullptr)), HasSubstr("中存在锁定期间新增的文件"));
    EXPECT_EQ(must(read_file(folder / "makefile")), "the user's own words");
    EXPECT_FALSE(fs::exists(folder / "Makefile"));  // Its untouched decoy went.
    // The path must be free before the real file can return, so the user's file is moved away
    // first, as a user would have to do.
    fs::rename(folder / "makefile", place / "saved-makefile");
    must(service.unlock(locked.id, nullptr));
    EXPECT_EQ(must(read_file(folder / "makefile")), "other\n");
    EXPECT_EQ(must(read_file(folder / "Makefile")), before.at("Makefile").bytes);
}

TEST_F(FolderService, AFolderOfAnotherMountInsideIsLeftWhole) {
    const auto mounted = folder / "mounted";
    fs::create_directories(mounted);
    // A mount namespace of its own, made private from the root down, keeps the tmpfs from showing
    // in the rest of the system. Each call needs privileges, so the first one that fails skips the
    // test.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "a mount of our own takes root: " << std::strerror(errno);
    }
    write_with(mounted / "elsewhere.txt", "on another file system", 0644, 1700000500);
    // Still nine, as without the mount: its file is not counted.
    EXPECT_EQ(must(service.preview(folder.native(), node_modules)).file_count, 9);
    const auto locked = create(folder, node_modules);
    must(service.lock(locked.id, nullptr));
    EXPECT_EQ(must(read_file(mounted / "elsewhere.txt")), "on another file system");
    must(service.unlock(locked.id, nullptr));
    EXPECT_EQ(must(read_file(folder / "Makefile")), before.at("Makefile").bytes);
    // MNT_DETACH takes the mount out of the tree at once, even if something still uses it, so it
    // isn't in the way when the folder is cleaned up.
    umount2(mounted.c_str(), MNT_DETACH);
}

TEST_F(FolderService, ARunCutOffByACrashIsAnErrorAtTheNextStart) {
    const auto locked = create(folder);
    // Writes the state that a run leaves when it is cut off, without having to crash one.
    must(service.ledger().set_state(locked.id, LockedFolderState::Processing));
    EXPECT_THAT(failure(service.unlock(locked.id, nullptr)), HasSubstr("正在处理中"));
    // No run can be under way at a start, so a folder found in Processing was cut off. It becomes
    // an Error, from which a resume can finish the lock.
    EXPECT_THAT(service.reconcile_at_start().corrected, ElementsAre(locked.display_name));
    EXPECT_EQ(state_of(locked), LockedFolderState::Error);
    EXPECT_EQ(must(service.resume(locked.id, nullptr)).state, LockedFolderState::Locked);
}

}  // namespace
}  // namespace tavik::test
