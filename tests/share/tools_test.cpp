/*
 * Drives the sharing tools through the test gate, as an agent would call them, and judges them by
 * their answers, the output folder, the clipboard and the audit log. The fixture joins a Share to
 * the gate's vault, clock and events, and replaces the clipboard with a list that can be made to
 * fail. Passphrases caught in that list then open the packs on disk. Refusals are checked for what
 * they must leave undone: no prompt, no folder, no copied passphrase.
 */
#include "share/feature.h"

#include "archive/output_guard.h"
#include "base/text.h"
#include "gate/local_paths.h"
#include "gate/protected_files.h"
#include "share/recipient_code.h"
#include "share/test_packs.h"
#include "support/small_disk.h"

namespace tavik::test {
namespace {

using namespace share;

class ShareTools : public ::testing::Test {
protected:
    // The body runs after all members below are initialised, so share and paths are ready although
    // they are declared later.
    ShareTools() { test.install(share_tools(share, paths)); }

    TestGate test;
    // Refers into test and must stay declared after it; keys and share take parts of test in the
    // same way.
    const TempHome& home = test.home;
    encrypted_files::FileLockKeys keys{test.vault->db, test.vault->encryption};
    std::vector<std::string> copied;
    // Read at the moment of copying, so a test can switch it off after the fixture has been built.
    bool clipboard_works = true;
    Share share{.db = test.vault->db,
                .encryption = test.vault->encryption,
                .keys = keys,
                .clock = test.clock,
                .events = test.events,
                .copy_secret = [this](const Secret& text) -> Status {
                    // The failure returns before anything is recorded, so copied lists just the
                    // passphrases that arrived.
                    if (!clipboard_works) return custom_error("剪贴板被占用");
                    copied.emplace_back(text.expose());
                    return {};
                },
                .documents_folder = [this] { return std::optional(home / "Documents"); },
                .web_unlock_page = "https://example.test/unlock.html"};
    const fs::path output = home / "Documents/Tavik 分享包";
    const gate::LocalPaths paths{home.folders()};
};

TEST_F(ShareTools, PacksIntoTheOutputFolderAndHandsThePassphraseToTheClipboardAlone) {
    const auto report = home.write("in/report.pdf", "pdf");
    const auto notes = home.write("in/c.txt", "c");
    // The contact has to be in the address book before the call, as the tool takes recipients by
    // name and looks up their codes.
    must(ShareContacts(test.vault->db).add("甲方", recipient_code_format(bob_public), std::nullopt));
    const auto answer =
        test.answer("share_pack_create",
                    {{"files", {report.native(), notes.native()}}, {"recipient_names", {"甲方"}}, {"note", "请查收"}});
    EXPECT_THAT(answer, ::testing::StartsWith(fmt::format("✓ 已打包 2 个文件 → {}/report.tvks\n", output.native())));
    EXPECT_THAT(answer, ::testing::EndsWith("打开 https://example.test/unlock.html 把文件拖进去。"));
    // An ASSERT, because the lines below read copied[0].
    ASSERT_EQ(copied.size(), 1);
    EXPECT_EQ(answer.find(copied[0]), std::string::npos);
    const auto pack = must(read_file(output / "report.tvks"));
    encrypted_files::BytesSource source(pack);
    const Secret passphrase(copied[0]);
    // No identity is passed, so the pack opens by the copied passphrase alone. This shows that the
    // clipboard received the right one.
    EXPECT_EQ(must(open_share_pack(source, &passphrase, nullptr)).meta.app_version, "3.0.1");
    // The audit log keeps the number of files and the recipient's name, but neither the paths nor
    // the text of the note.
    EXPECT_EQ(test.audit_rows().back().input_summary->dump(),
              R"({"files":"<2 个文件，路径已隐去>","recipient_names":["甲方"],"note":"<有留言，内容已隐去>"})");

    // File names are made from free text: "/" and ":" become "_", outer spaces and dots go, and
    // 100 characters are cut to 80. The trimmed "report" meets the pack made above, so it becomes
    // "report (2)".
    for (const auto& [name, file] :
         std::vector<std::pair<std::string, std::string>>{{"a/b:c", "a_b_c.tvks"},
                                                          {" ..report.. ", "report (2).tvks"},
                                                          {"", "分享包.tvks"},
                                                          {std::string(100, 'x'), std::string(80, 'x') + ".tvks"}}) {
        SCOPED_TRACE(name);
        must(test.call("share_pack_create", {{"files", {notes.native()}}, {"name", name}}));
        EXPECT_TRUE(is_file(output / file)) << join(names_in(output), ", ");
    }
    const auto listed = test.answer("share_pack_list", {{"limit", 500}});
    // One pack from the first call and four from the loop make 5.
    EXPECT_THAT(listed, ::testing::StartsWith("共 5 个分享包（显示 5 个）："));
    EXPECT_THAT(listed, ::testing::HasSubstr("2 个文件 · 1 位公钥收件人 · 发给「甲方」"));
}

TEST_F(ShareTools, RollsBackAPackWhosePassphraseCannotReachTheClipboard) {
    const auto file = home.write("in/a.txt", "a");
    clipboard_works = false;
    EXPECT_THAT(test.answer("share_pack_create", {{"files", {file.native()}}}),
                ::testing::StartsWith("口令没能送到剪贴板（剪贴板被占用）。刚生成的包已删除、台账已回滚"));
    // The folder itself may remain after a rollback; what matters is that no pack is left in it
    // and, below, no record in the ledger.
    EXPECT_TRUE(names_in(output).empty());
    EXPECT_EQ(test.answer("share_pack_list"), "（还没有发出过任何加密分享包）");
}

TEST_F(ShareTools, RefusesBeforeMakingAnything) {
    const auto file = home.write("in/a.txt", "a");
    must(ShareContacts(test.vault->db).add("Bob", recipient_code_format(bob_public), std::nullopt));
    const struct {
        Json args;
        std::string refusal;
    } cases[] = {
        {{{"files", {(home / "in").native(), (home / "gone").native()}}},
         fmt::format("参数无效: 这些路径不存在或不是文件: {}, {}", (home / "in").native(), (home / "gone").native())},
        {{{"files", {file.native()}}, {"recipient_names", {"bob"}}}, "参数无效: 通讯录里没有「bob」（现有：Bob）"},
        {{{"files", "a.txt"}}, "参数无效: share_pack_create 入参解析失败: "},
    };
    for (const auto& [args, refusal] : cases) {
        SCOPED_TRACE(args.dump());
        EXPECT_THAT(test.answer("share_pack_create", args), ::testing::StartsWith(refusal));
    }
    // Looked at once after the loop, since nothing in between removes the folder: had any case
    // made it, it would still be here.
    EXPECT_FALSE(path_exists(output));
    EXPECT_TRUE(copied.empty());
}

TEST_F(ShareTools, NeverPacksTheVaultItsKeyringsOrKeysAndAsksNobodyAboutThem) {
    const auto plain = home.write("in/a.txt", "a");
    for (const auto& file : protected_files(home)) {
        SCOPED_TRACE(file);
        // An ordinary file stands first in the list, so one protected file is enough to refuse the
        // whole pack.
        EXPECT_THAT(test.answer("share_pack_create", {{"files", {plain.native(), file.native()}}}),
                    ::testing::StartsWith("权限被拒绝: 拒绝操作此路径（"));
    }
    // The refusal comes before the prompt, so a person can't approve such a file by mistake.
    EXPECT_TRUE(test.user.asked.get().empty());
    EXPECT_FALSE(path_exists(output));
    EXPECT_TRUE(copied.empty());
}

// An agent that writes only in Documents swaps the file that it named, while the person reads the prompt: the pack
// holds the file that the prompt named, under its name.
TEST_F(ShareTools, PacksTheFileThePromptNamedWhateverItsPathNamesByTheAnswer) {
    const std::string report_bytes = "quarterly: +12%";
    for_each_prompt_swap(test, report_bytes, [&](const PromptSwap& swap) {
        const auto answer = test.answer("share_pack_create", {{"files", {swap.file.native()}}, {"name", swap.name}});
        // Leaves only this lambda when it fails, so the remaining swaps still run, and it guards
        // the reads of the pack and of copied.back() below.
        ASSERT_THAT(answer, ::testing::StartsWith("✓ 已打包 1 个文件"));
        const auto pack = must(read_file(output / (swap.name + ".tvks")));
        // Passphrases pile up from swap to swap; the last one belongs to the pack just made.
        const Secret passphrase(copied.back());
        const auto entries = read_entries(pack, &passphrase, nullptr);
        // The form that read_entries gives: the name and bytes from before the swap. A pack
        // holding the replacement, or the right bytes under another name, would differ.
        const auto shown = swap.file.filename().string() + "=" + report_bytes + ";";
        std::printf("swapped for %s while asked: a pack of %zu bytes holds %s\n", swap.name.c_str(), pack.size(),
                    entries == shown ? "the file shown" : entries.c_str());
        EXPECT_EQ(entries, shown);
    });
}

TEST_F(ShareTools, RefusesAFileWithASecondNameBeforeAsking) {
    // The prompt could show just one of the file's names, so the path is refused even though it
    // looks harmless by itself.
    const auto notes = key_under_a_second_name(home);
    EXPECT_EQ(test.answer("share_pack_create", {{"files", {notes.native()}}}),
              "参数无效: 该文件有多个硬链接，审批里只看得到这一个名字，请传一个只有一个名字的文件: " + notes.native());
    EXPECT_TRUE(test.user.asked.get().empty());
    EXPECT_FALSE(path_exists(output));
}

// A sparse file of 1 TiB ran the disk down to nothing before the write failed.
TEST_F(ShareTools, APackTheDiskCantTakeAboveItsFloorIsRefusedBeforeAByteIsWritten) {
    if (const auto refusal = own_mount_namespace()) GTEST_SKIP() << *refusal;
    // Mounted where the output folder will be, so the pack would have to fit on these 16 MiB.
    SmallDisk disk(home / "Documents", 16 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    // The file claims 1 TiB but takes almost no room, so it fits on the small disk. The shift
    // needs the 64-bit type, as 1 << 40 overflows an int.
    const auto huge = disk.sparse_file("huge.img", uint64_t{1} << 40);
    LowestRoom lowest(disk.path());
    const auto started = std::chrono::steady_clock::now();
    const auto answer = finishes_within(60s, [&] {
        return test.answer("share_pack_create", {{"files", {huge.native()}}});
    });
    std::printf("a 1 TiB sparse file packed on a 16 MiB disk: %.2f s, %.1f MiB free at the least: %s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), lowest.mib(),
                answer.c_str());
    // 1 TiB is 1024 GiB; the digits after the point are left open because the pack is slightly
    // larger than its contents.
    EXPECT_THAT(answer, ::testing::StartsWith("打包后有 1024."));
    EXPECT_THAT(answer, ::testing::HasSubstr(fmt::format("，{} 所在的磁盘只剩 ", output.native())));
    EXPECT_FALSE(path_exists_or_link(output)) << "the folder made for the pack went with it";
    EXPECT_TRUE(copied.empty());
}

TEST_F(ShareTools, GiveThisMachinesCodeAndTheAddressBook) {
    const auto identity = test.answer("share_identity_get");
    EXPECT_THAT(identity, ::testing::StartsWith("我的收件人码：tavik1-"));
    // A second request must return the same code: contacts keep it, so it can't be made anew for
    // each call.
    EXPECT_EQ(test.answer("share_identity_get"), identity);
    EXPECT_THAT(test.answer("share_contact_list"), ::testing::StartsWith("（通讯录是空的"));
    EXPECT_THAT(
        test.answer("share_contact_add", {{"name", "甲方"}, {"recipient_code", recipient_code_format(bob_public)}}),
        ::testing::StartsWith("✓ 已添加收件人「甲方」\n  收件人码: tavik1-"));
    EXPECT_THAT(test.answer("share_contact_list"), ::testing::StartsWith("共 1 位收件人：\n  - 甲方 · tavik1-"));
    // No pack was made in this test, so the id matches no record, and the tool still confirms the
    // removal.
    EXPECT_EQ(test.answer("share_pack_forget", {{"pack_id", "none"}}),
              "✓ 已从台账移除记录 none\n（磁盘上的 .tvks 文件没有动；已发出的包无法撤回）");
}

}  // namespace
}  // namespace tavik::test
