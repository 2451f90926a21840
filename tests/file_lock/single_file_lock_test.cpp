/*
 * Drives single-file encryption from two sides: directly through the lock object, as the person's
 * own actions do, and through the agent's tools behind the approval gate. Both need a recovery key
 * that was set up and then confirmed, so nearly all tests begin with that pair of calls. The
 * direct path keeps a ledger row that decrypting, opening and re-encrypting go through by id,
 * while the agent's path leaves no row. The agent's tests also check what is refused before the
 * person is asked, and what is refused after.
 */
#include "file_lock/single_file_lock.h"

#include "base/text.h"
#include "encrypted_files/recovery.h"
#include "gate/local_paths.h"
#include "gate/protected_files.h"

namespace tavik::test {
namespace {

using namespace file_lock;

// Launches nothing. Paths are kept in order for the test to compare, a reveal counts as an open,
// and URLs are dropped.
class NoOpener final : public platform::Opener {
public:
    Status open_url(const std::string&) override { return {}; }
    Status open_path(const fs::path& path) override {
        opened.push_back(path);
        return {};
    }
    Status reveal(const fs::path& path) override { return open_path(path); }
    std::vector<fs::path> opened;
};

class FileLock : public ::testing::Test {
protected:
    // The body runs after the members below are built, so the tools can be given the lock and the
    // paths although both are declared later.
    FileLock() { test.install(file_lock_tools(lock, paths)); }

    std::optional<std::string> exported() { return must(test.vault->settings.get("file_lock.recovery_exported_at")); }

    TestGate test;
    const TempHome& home = test.home;
    NoOpener opener;
    // Declaration order matters here: the keys need the vault in test, and the lock needs the keys
    // and the opener, so each must come after what it is built from.
    encrypted_files::FileLockKeys keys{test.vault->db, test.vault->encryption};
    SingleFileLock lock{test.vault->db, keys, home / "data", opener, test.events};
    const gate::LocalPaths paths{home.folders()};
};

TEST_F(FileLock, ANewRecoveryKeyMustBeConfirmedAgainAndAloneOpensTheRecoveryFile) {
    const auto first = must(lock.setup_recovery());
    must(lock.confirm_recovery());
    EXPECT_TRUE(must(lock.status()).recovery_exported);
    // A second setup rewrites the recovery file under a new key and takes back the confirmation,
    // since the person has so far saved only the first key.
    const auto second = must(lock.setup_recovery());
    EXPECT_NE(first, second);
    EXPECT_FALSE(must(lock.status()).recovery_exported) << "the saved key no longer opens the file";
    EXPECT_EQ(mode_of(lock.recovery_file()), 0600);

    const auto blob = must(read_file(lock.recovery_file()));
    EXPECT_FALSE(encrypted_files::open_recovery_blob(must(encrypted_files::decode_recovery_key(first)), blob));
    // The recovery file holds the master key of single files itself, so whoever has the second key
    // can open the containers without the vault.
    EXPECT_TRUE(must(encrypted_files::open_recovery_blob(must(encrypted_files::decode_recovery_key(second)), blob)) ==
                must(keys.single_file_master_key()));
}

TEST_F(FileLock, EncryptsDecryptsAndRecoversThroughTheLedger) {
    // The recovery check comes before the path is looked at: this file does not exist, yet the
    // error is about the recovery key.
    EXPECT_EQ(failure_of(lock.encrypt({(home / "x").native()})),
              "文件夹加密失败: 请先导出并确认保存恢复密钥，否则忘记密码后文件将永久无法打开");
    const auto recovery = must(lock.setup_recovery());
    must(lock.confirm_recovery());
    const auto plain = home.write("work/x.docx", "contents");
    home.write("work/y.docx", "y");
    // Occupies the name that the container of y.docx would take, so that path fails and only
    // x.docx gives a record.
    home.write("work/y.docx.tavik", "taken");
    const auto records = must(lock.encrypt({plain.native(), (home / "work/y.docx").native()}));
    ASSERT_EQ(records.size(), 1) << "a failing path is skipped";
    EXPECT_FALSE(records[0].created_at.empty());
    EXPECT_EQ(must(lock.status()).file_count, 1);
    // While the row is in the encrypted state it cannot be dropped, because it is what leads back
    // to the container.
    EXPECT_EQ(failure_of(lock.forget(records[0].id)),
              "参数无效: 「x.docx」还是密文，请先解密还原再移除记录 —— 直接删记录会让密文成为孤儿文件");

    // Recovery needs only the key text, in either case, and the container. Without a target it
    // restores next to the container under the original name, and it answers the bytes written:
    // "contents" has 8.
    EXPECT_EQ(must(lock.recover(Secret(ascii_lower(recovery)), records[0].cipher_path, std::nullopt)), 8);
    EXPECT_EQ(home.read("work/x.docx"), "contents");
    // Recovery left both container and row as they were, so a normal decrypt is still possible,
    // but it will not overwrite the recovered copy. Removing that copy clears the way.
    EXPECT_EQ(failure_of(lock.decrypt(records[0].id)), "参数无效: 目标文件已存在，请先处理: " + plain.native());
    fs::remove(plain);

    EXPECT_EQ(must(lock.decrypt(records[0].id)), plain.native());
    const auto listed = must(lock.files().list());
    ASSERT_EQ(listed.size(), 1);
    // Decrypting keeps the row and moves it to another state, with the current path now at the
    // plain file. That lets the same id be opened and encrypted again.
    EXPECT_EQ(listed[0].state, file_lock::LockedFileState::Decrypted);
    EXPECT_EQ(listed[0].current_path, plain.native());
    must(lock.open(records[0].id));
    EXPECT_EQ(opener.opened, std::vector<fs::path>{plain});

    const auto again = must(lock.reencrypt(records[0].id));
    EXPECT_EQ(again.id, records[0].id) << "the same row returns to encrypted";
    EXPECT_EQ(again.state, file_lock::LockedFileState::Encrypted);
}

TEST_F(FileLock, TheAgentsToolEncryptsWithoutALedgerRowAndShowsNoPath) {
    const auto a = home.write("a.txt", "a");
    EXPECT_THAT(test.answer("file_lock_encrypt", {{"paths", {a.native()}}}),
                ::testing::StartsWith("参数无效: 还没导出过恢复密钥，暂不能通过 AI 加密文件。"));
    must(lock.setup_recovery());
    must(lock.confirm_recovery());
    // Already bears the container suffix, so it fails while a.txt succeeds: one answer has to
    // report both outcomes.
    home.write("done.tavik", "");
    const auto answer = test.answer("file_lock_encrypt", {{"paths", {a.native(), (home / "done.tavik").native()}}});
    EXPECT_THAT(answer, ::testing::StartsWith("✓ 已加密 1 个文件\n  - a.txt → " + a.native() +
                                              ".tavik\n⚠️ 另有 1 个失败"));
    // The audit keeps the number of paths, 2, failed one included, but not the paths themselves.
    EXPECT_EQ(test.audit_rows().back().input_summary->dump(), R"({"paths":"<2 个文件，路径已隐去>"})");
    // The container made above exists on disk only; the list reads the ledger, which the agent's
    // tool did not write to.
    EXPECT_EQ(test.answer("file_lock_list", {{"limit", 10}}), "（没有匹配的单文件加密记录）");
    EXPECT_EQ(test.answer("file_lock_encrypt", {{"paths", {(home / "folder").native()}}}),
              "参数无效: 这些路径不存在或不是文件: " + (home / "folder").native());
}

TEST_F(FileLock, TheAgentsListKeepsToItsLimitAndReadsArgumentsItCannotReadAsNoneGiven) {
    must(lock.setup_recovery());
    must(lock.confirm_recovery());
    must(lock.encrypt({home.write("a.txt", "a").native(), home.write("b.txt", "b").native()}));
    // The total counts the matching rows before the limit is applied, so 2 are reported though 1
    // is shown.
    EXPECT_THAT(test.answer("file_lock_list", {{"limit", 1}}), ::testing::StartsWith("共 2 条（显示 1 条）："));
    // The listing never fails on its arguments: one of the wrong type leaves all of them at their defaults.
    EXPECT_THAT(test.answer("file_lock_list", {{"limit", "1"}, {"path_contains", "a.txt"}}),
                ::testing::StartsWith("共 2 条（显示 2 条）："));
}

TEST_F(FileLock, TheAgentsToolRefusesProtectedFilesBeforeAskingAndShowsTheResolvedPathOtherwise) {
    must(lock.setup_recovery());
    must(lock.confirm_recovery());
    for (const auto& file : protected_files(home)) {
        SCOPED_TRACE(file);
        const auto before = must(read_file(file));
        EXPECT_THAT(test.answer("file_lock_encrypt", {{"paths", {file.native()}}}),
                    ::testing::StartsWith("权限被拒绝: 拒绝操作此路径（"));
        EXPECT_EQ(must(read_file(file)), before);
    }
    // Checked after the whole loop: not one of the refused files reached the person.
    EXPECT_TRUE(test.user.asked.get().empty());

    const auto plain = home.write("work/notes.txt", "notes");
    fs::create_symlink(plain, home / "notes-link");
    // The link is resolved before the prompt, so the file behind it is encrypted and the container
    // lies next to that file, not next to the link.
    EXPECT_THAT(test.answer("file_lock_encrypt", {{"paths", {(home / "notes-link").native()}}}),
                ::testing::StartsWith("✓ 已加密 1 个文件\n  - notes.txt → " + plain.native() + ".tavik"));
    // What the person approves must name the real target; showing the link would hide which file
    // is about to change.
    ASSERT_EQ(test.user.asked.get().size(), 1);
    EXPECT_THAT(to_json(test.user.asked.get().back().action_summary).dump(), ::testing::HasSubstr(plain.native()));
}

// While the person reads the prompt, the agent swaps the file that it named.
TEST_F(FileLock, TheAgentsToolEncryptsNothingSwappedInWhileThePersonIsAsked) {
    must(lock.setup_recovery());
    must(lock.confirm_recovery());
    // Each swap replaces the file during the prompt, after the first checks have passed. The
    // approval covers the file that was there before, so the tool has to notice the change and
    // encrypt nothing.
    for_each_prompt_swap(test, "quarterly: +12%", [&](const PromptSwap& swap) {
        const auto answer = test.answer("file_lock_encrypt", {{"paths", {swap.file.native()}}});
        std::printf("swapped for %s while asked: %s\n", swap.name.c_str(), answer.c_str());
        EXPECT_EQ(answer,
                  fmt::format("没有任何文件被加密：\n{0}: 参数无效: 文件在审批之后被移动或替换了，没有加密: {0}",
                              swap.file.native()));
    });
}

TEST_F(FileLock, TheAgentsToolRefusesAFileWithASecondNameBeforeAsking) {
    must(lock.setup_recovery());
    must(lock.confirm_recovery());
    const auto notes = key_under_a_second_name(home);
    // A prompt can show just one name, and the person could not tell from it that the same
    // contents are also reachable under another. The refusal therefore comes before the prompt.
    EXPECT_EQ(test.answer("file_lock_encrypt", {{"paths", {notes.native()}}}),
              "参数无效: 该文件有多个硬链接，审批里只看得到这一个名字，请传一个只有一个名字的文件: " + notes.native());
    EXPECT_TRUE(test.user.asked.get().empty());
}

}  // namespace
}  // namespace tavik::test
