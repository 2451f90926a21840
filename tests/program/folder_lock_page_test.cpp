/*
 * Drives the folder encryption page through scripted clicks and typing, then checks the outcome on
 * disk and through driver commands. The fixture lays out one small folder in the test home, and
 * each test takes a folder through part of its life: registering, locking, unlocking, verifying,
 * removing or recovering. Page steps run inside act(), while driver.call() sets up state that a
 * test does not want to click through, or reads back what the page stored. Archive mode is checked
 * by file contents and the vault beside the folder, mount mode by what the folder shows while
 * mounted and after unmounting. The mount tests skip themselves where FUSE is unavailable.
 */
#include <fcntl.h>
#include <unistd.h>

#include "base/text.h"
#include "folder_lock/mount/mount_points.h"
#include "program/on_the_pages.h"
#include "support/small_disk.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

// Three files, of which the page is expected to encrypt two: node_modules is left out even with no
// rule given, so previews read "2 个文件".
struct FolderLockPage : OnThePages {
    FolderLockPage() {
        home.write("notes/todo.txt", "buy milk\n");
        home.write("notes/docs/plan.md", "# plan\n");
        home.write("notes/node_modules/x.js", "x\n");
    }

    /// A folder registered in that mode, with the recovery key confirmed: its id.
    Json register_folder(const fs::path& path, std::string_view mode) const {
        // Creating and confirming only registers the folder. Its files stay in the clear until
        // folder_lock_start is called with the returned id, which lets a test choose when, or
        // whether, locking happens.
        const auto created = driver.call(
            "folder_lock_create",
            {{"input",
              {{"path", path.native()}, {"mode", mode}, {"excludeRules", Json::array()}, {"decoyEnabled", false}}}});
        driver.call("folder_lock_confirm_recovery", {{"id", created["folder"]["id"]}});
        return created["folder"]["id"];
    }

    const fs::path notes = home / "notes";
};

TEST_F(FolderLockPage, LocksWithTheRecoveryKeyConfirmedThenUnlocksVerifiesAndRemoves) {
    // The preview is awaited after leaving the path field, so the count of 2 proves that the typed
    // path was taken before the form is submitted. Encryption starts only after the recovery key
    // is ticked as saved.
    act(fmt::format(R"(await click('加密文件夹'); await see('用恢复密钥恢复'); await click('加密文件夹');
                       await see('不加密这些文件夹'); await type('文件夹', '{}');
                       await leave('文件夹'); await see('将加密 2 个文件'); await see('不加密 node_modules');
                       await clickLabelled('放置伪装文件'); await click('登记并加密'); await see('保存恢复密钥');
                       await tick('我已保存恢复密钥'); await click('确认并开始加密'); see('已锁定'))",
                    notes));
    EXPECT_NE(home.read("notes/todo.txt"), "buy milk\n");  // A decoy under the real name.
    // An excluded file keeps its plain contents in place while its neighbours are locked.
    EXPECT_EQ(home.read("notes/node_modules/x.js"), "x\n");

    act(R"(await click('校验'); await see('2 个文件全部完好'); await click('关闭'); await click('解锁');
           see('已解锁'))");
    EXPECT_EQ(home.read("notes/todo.txt"), "buy milk\n");
    EXPECT_EQ(home.read("notes/docs/plan.md"), "# plan\n");

    // Removal has to decrypt first: the plain files must still be there afterwards, and the vault,
    // which sits beside the folder as notes.tvkvault, must be gone.
    act(R"(await click('移除加密'); await click('解密并移除'); see('还没有加密任何文件夹'))");
    EXPECT_EQ(home.read("notes/docs/plan.md"), "# plan\n");
    EXPECT_FALSE(fs::exists(home / "notes.tvkvault"));
}

TEST_F(FolderLockPage, AFolderWhoseQuarantineHoldsSomethingSaysSoUntilThePersonClearsIt) {
    const auto id = register_folder(notes, "archive");
    driver.call("folder_lock_start", {{"id", id}});
    // What a start after a power loss keeps aside: the records of a write that never reached the disk whole.
    home.write("notes.tvkvault/.tvk-quarantine/4f0c/.tvk-journal", std::string(2048, 'x'));
    // The page counts files and bytes: one journal of 2048 bytes, divided by 1024, reads as 2.0
    // KiB.
    act(R"(await click('加密文件夹'); see('隔离区有 1 个文件（2.0 KiB）'))");
    shoot("folder-lock-quarantine");
    act(R"(await click('清空隔离区'); await click('清空'); gone('隔离区有'))");
    // Clearing may delete the quarantine directory but must leave the vault around it, which holds
    // the encrypted files.
    EXPECT_FALSE(fs::exists(home / "notes.tvkvault/.tvk-quarantine"));
    EXPECT_TRUE(fs::exists(home / "notes.tvkvault"));
}

TEST_F(FolderLockPage, TheDialogKeepsItsPlaceAndASecondFolderUsesTheKeptRecoveryKey) {
    home.write("first/a.txt", "a");
    // Registering this folder confirms a recovery key, which is what lets the second folder skip
    // the step of saving one.
    register_folder(home / "first", "archive");

    // Where the dialog is once it has stopped moving, before and after its preview arrives.
    const auto places = act(fmt::format(R"(
        const settled = async () => {{
            for (let before = ''; ; await new Promise((go) => setTimeout(go, 200))) {{
                const now = JSON.stringify(last('.ant-modal', () => true).getBoundingClientRect());
                if (now === before) return now;
                before = now;
            }}
        }};
        await click('加密文件夹'); await see('用恢复密钥恢复'); await click('加密文件夹');
        await see('不加密这些文件夹'); await type('文件夹', '{}');
        const empty = await settled();
        await leave('文件夹'); await see('将加密 2 个文件'); await see('不加密 node_modules');
        const previewed = await settled();
        [empty, previewed].join('\n'))",
                                        notes));
    shoot("lock-dialog-previewed");
    // The script joins two JSON rectangles with a newline. Each was taken once two samples 200 ms
    // apart agreed, so an opening animation is not mistaken for a shift caused by the preview.
    const auto both = split_once(places, "\n");
    ASSERT_TRUE(both) << places;
    EXPECT_EQ(both->first, both->second) << "the dialog moved when its preview arrived";

    // No key to keep this time, and the page says why.
    act(R"(await click('登记并加密'); await see('沿用已保存的恢复密钥'); see('已锁定'))");
    shoot("lock-second-folder");
    EXPECT_EQ(act("document.body.innerText.includes('我已把恢复密钥保存在别处') ? 'asked' : 'not asked'"), "not asked");
}

TEST_F(FolderLockPage, RefusesAFolderThatHoldsTheProgramsDataAndKeepsTheSettings) {
    // The home itself is typed as the folder, and it contains the program's data, so the refusal
    // must come from what lies inside the path.
    act(fmt::format(R"(await click('加密文件夹'); await see('用恢复密钥恢复'); await click('加密文件夹');
                       await see('不加密这些文件夹'); await type('文件夹', '{}');
                       await leave('文件夹'); see('不能对存放 Tavik 数据或钥匙串的目录加锁'))",
                    home.path()));
    // The expected text depends on the machine: the same FUSE check the program offers decides
    // which of the two availability messages to wait for.
    act(fmt::format(R"(await click('取消'); await see('{}'); await clickLabelled('插入 U 盘时锁定');
                       see('插入 U 盘或存储卡时锁定所有虚拟盘'))",
                    folder_lock::mount::check_fuse().available ? "虚拟盘模式可用" : "虚拟盘模式不可用"));
    // The setting is polled because the page can show the switch turned before the store has it.
    EXPECT_TRUE(eventually([&] { return *as_bool(driver.call("folder_lock_get_settings")["lockOnUsb"]); }));
}

TEST_F(FolderLockPage, LocksInMountModeMountsOnUnlockAndUnmountsOnLock) {
    if (const auto check = folder_lock::mount::check_fuse(); !check.available) {
        GTEST_SKIP() << "FUSE 不可用: " << check.message;
    }
    // Without the excluded directory, the folder holds just the two files to be encrypted, so it
    // can be expected to be completely empty once unmounted.
    fs::remove_all(notes / "node_modules");
    // The retry loop allows 100 tries 250 ms apart, roughly 25 seconds. Unlike archive mode, this
    // one ends unlocked and mounted straight after encryption.
    act(fmt::format(R"(await click('加密文件夹'); await see('用恢复密钥恢复'); await click('加密文件夹');
                       await see('解锁方式');
                       // A click while the dialog still opens can be lost: again until the choice shows.
                       for (let i = 0; i < 100 && !document.body.innerText.includes('单个文件不能超过'); i++) {{
                           await tick('虚拟盘模式'); await new Promise((go) => setTimeout(go, 250));
                       }}
                       await see('单个文件不能超过 256 MiB');
                       await type('文件夹', '{}'); await leave('文件夹'); await see('将加密 2 个文件');
                       await click('登记并加密'); await see('保存恢复密钥'); await tick('我已保存恢复密钥');
                       await click('确认并开始加密'); see('已解锁 · 已挂载'))",
                    notes));
    // The files stay where they were, served from the volume.
    EXPECT_EQ(home.read("notes/todo.txt"), "buy milk\n");
    act(R"(await click('锁定（卸载）'); see('已锁定'))");
    // With the volume unmounted, the bare mount point shows, and no plain file may be left in it.
    EXPECT_TRUE(names_in(notes).empty());

    act(R"(await click('解锁'); see('已解锁 · 已挂载'))");
    EXPECT_EQ(home.read("notes/todo.txt"), "buy milk\n");
    home.write("notes/docs/new.md", "written through the mount\n");

    // A file manager's copy of two files, one of them inside, while the clipboard watch is on.
    driver.call("folder_lock_set_clipboard_watch", {{"enabled", true}});
    // The second address is the list file itself, which lies outside the locked folder, so a
    // correct watcher must drop it and report one file.
    const auto list = home.write(
        "copied", fmt::format("file://{}\r\nfile://{}\r\n", (notes / "todo.txt").native(), (home / "copied").native()));
    // With -quiet, xclip stays in the foreground and keeps owning the selection; the handle is
    // held so that the process outlives the wait for the event.
    const auto copier =
        must(ChildProcess::start({"xclip",
                                  {"-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i", list},
                                  {},
                                  true,
                                  {},
                                  screen.environment()},
                                 {.out = Stdio::Null, .err = Stdio::Null}));
    const auto copied = driver.await_event("folder-lock://clipboard-copy");
    // The file is named relative to the locked folder, and the program named is the one that owns
    // the clipboard.
    EXPECT_EQ(copied, (Json{{"files", {"todo.txt"}}, {"count", 1}, {"exe", *find_program("xclip")}}));

    act(R"(await click('锁定（卸载）'); see('已锁定'))");
    EXPECT_TRUE(names_in(notes).empty());
    act(R"(await click('解锁'); see('已解锁 · 已挂载'))");
    // The file written through the mount must survive a full lock and unlock, which shows that it
    // reached the vault.
    EXPECT_EQ(home.read("notes/docs/new.md"), "written through the mount\n");
    act(R"(await click('锁定（卸载）'); see('已锁定'))");
}

TEST_F(FolderLockPage, ALockWhoseWriteBackFailedShowsALockToFinishAndFinishesIt) {
    if (const auto check = folder_lock::mount::check_fuse(); !check.available) {
        GTEST_SKIP() << "FUSE 不可用: " << check.message;
    }
    // The folder sits on a disk of 1 << 20 bytes, 1 MiB, so that running out of space can be
    // provoked without touching the real disk.
    SmallDisk disk(home / "small", 1 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    home.write("small/work/kept.txt", "already there\n");
    driver.call("folder_lock_start", {{"id", register_folder(disk / "work", "mount")}});
    act(R"(await click('加密文件夹'); see('已解锁 · 已挂载'))");

    // More than the disk holds: the close can't write it back, nor can the unmount.
    {
        const int file = ::open((disk / "work/large.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        const std::string block(64 << 10, 'x');
        // Up to 32 blocks of 64 KiB make 2 MiB, twice the disk's size. A write may already fail,
        // which ends the loop early; the error that matters is the one close() must report.
        for (int i = 0; i < 32 && ::write(file, block.data(), block.size()) > 0; ++i) {
        }
        EXPECT_NE(::close(file), 0);
    }
    act(R"(await click('锁定（卸载）'); await see('卸载失败'); see('出错，待收尾'))");
    shoot("folder-lock-write-back-failed");
    // Despite the failed write-back the folder must not be presented as mounted: it is in an error
    // state that waits to be finished.
    EXPECT_EQ(act("document.body.innerText.includes('已挂载') ? 'mounted' : 'not mounted'"), "not mounted");

    act(R"(await click('继续收尾'); see('已锁定'))");
    shoot("folder-lock-resumed");
    act(R"(await click('解锁'); see('已解锁 · 已挂载'))");
    // A file stored before the failure must come through the interrupted lock and its completion
    // unharmed.
    EXPECT_EQ(home.read("small/work/kept.txt"), "already there\n");
    act(R"(await click('锁定（卸载）'); see('已锁定'))");
}

TEST_F(FolderLockPage, KeepsRulesShowsTheAuditAndWhoHoldsTheFolder) {
    const auto created = driver.call(
        "folder_lock_create",
        {{"input",
          {{"path", notes.native()}, {"mode", "archive"}, {"excludeRules", Json::array()}, {"decoyEnabled", false}}}});
    const auto id = *as_string(created["folder"]["id"]);
    // The process opens no file in the folder; its working directory alone makes it a holder.
    // Sixty seconds keeps it alive until the page is asked who is using the folder.
    auto holder = must(ChildProcess::start({.program = "/bin/sleep", .args = {"60"}, .cwd = notes / "docs"},
                                           {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null}));

    // The first allow-list of a folder without rules plants the templates of its scene.
    act(R"(await click('加密文件夹'); await see('进程规则'); await clickLabelled('只许名单里的程序打开');
           await see('自动放行'); await type('程序路径', '/usr/bin/vim*'); await choose('规则动作', '拒绝');
           await click('添加规则'); await see('/usr/bin/vim*'))");
    // The list shows the rule as soon as the page has it; the store has it once the command is done.
    Json rules;
    // Waits for at least two rules, the typed one and a planted template, with the typed one first
    // in the list.
    ASSERT_TRUE(eventually([&] {
        rules = driver.call("folder_lock_rules_list", {{"folderId", id}});
        return rules.size() >= 2 && rules[0]["pattern"] == "/usr/bin/vim*";
    })) << dump_json(rules);
    EXPECT_EQ(*as_string(rules[0]["pattern"]), "/usr/bin/vim*");
    EXPECT_EQ(*as_string(rules[0]["action"]), "deny");
    // Switching on the allow-list must change the folder's stored policy as well as its rules.
    EXPECT_EQ(*as_string(driver.call("folder_lock_get", {{"id", id}})["policyMode"]), "allowlist");

    act(R"(await click('看看谁在用'); see('sleep'))");
    act(R"(await clickLabelled('监视剪贴板'); see('复制到剪贴板时记下并提醒'))");
    EXPECT_TRUE(eventually([&] { return *as_bool(driver.call("folder_lock_get_settings")["clipboardWatch"]); }));
    act(R"(await pick('拒绝', 'tab'); see('没有程序被拒绝过'))");
}

}  // namespace
}  // namespace tavik::test
