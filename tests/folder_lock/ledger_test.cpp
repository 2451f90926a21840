/*
 * Runs the folder ledger against the database of a test vault: rows go in through insert, are
 * changed by the ledger's own calls or by raw SQL, and are read back and compared. The fixture is
 * built anew for each test, so ids and paths can recur between tests without clashing. Raw SQL
 * plants column values that a reader must survive, and a stored SQL script stands for ledgers
 * already on disk. The exclude-rule test at the end needs no database.
 */
#include "folder_lock/ledger.h"

#include "support/places.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace folder_lock;

LockedFolder sample(std::string id, std::string mount_point) {
    LockedFolder folder;
    folder.id = std::move(id);
    folder.display_name = "笔记";
    folder.mount_point = std::move(mount_point);
    // Built from the member, since the parameter has been moved from by now: "/n" gives
    // "/n.tvkvault".
    folder.cipher_root = folder.mount_point + ".tvkvault";
    folder.key_salt = std::string(32, 's');
    folder.exclude_rules = {{"node_modules", true}};
    return folder;
}

class Ledger : public ::testing::Test {
protected:
    // Goes round the ledger to store a text as it stands, or NULL for nullopt. A column name can't
    // be a bound parameter, so it is formatted into the statement: pass only literals.
    void write_column(std::string_view id, std::string_view column, std::optional<std::string> value) {
        must(test.vault->db.execute(fmt::format("UPDATE locked_folders SET {} = ?1 WHERE id = ?2", column),
                                    {value, id}));
    }

    // Declared before the ledger, which is built on its database and must be destroyed first.
    TestVault test;
    FolderLedger ledger{test.vault->db};
};

TEST_F(Ledger, OneLiveRowForEachPathAndSoftDeletedRowsAreGone) {
    EXPECT_EQ(dump_record(must(ledger.list())), "[]");
    must(ledger.insert(sample("a", "/home/u/notes")));
    EXPECT_EQ(must(ledger.get("a")).exclude_rules, (std::vector<ExcludeRule>{{"node_modules", true}}));
    // The id is new, so the path alone causes the refusal; the same insert succeeds below once "a"
    // is soft-deleted.
    EXPECT_FALSE(ledger.insert(sample("b", "/home/u/notes")));
    EXPECT_TRUE(must(ledger.find_by_mount_point("/home/u/notes")));
    EXPECT_FALSE(must(ledger.find_by_mount_point("/home/u/Notes")));

    EXPECT_TRUE(must(ledger.soft_delete("a")));
    // A repeated delete is a plain false, while get on the same id is an error.
    EXPECT_FALSE(must(ledger.soft_delete("a")));
    EXPECT_EQ(ledger.get("a").error().message(), "未找到: 加锁记录不存在: a");
    must(ledger.insert(sample("b", "/home/u/notes")));
    EXPECT_EQ(must(ledger.list()).size(), 1);
}

TEST_F(Ledger, ReadsTextsOutsideItsListsAsTheirFallbacksAndNeverSendsTheSalt) {
    must(ledger.insert(sample("a", "/n")));
    write_column("a", "mode", "MOUNT");
    write_column("a", "state", "stuck");
    write_column("a", "policy_mode", "strict");
    // Not JSON, NULL, and a rule without "enabled": each reads as no rules at all, and the row
    // still loads.
    for (const auto& rules :
         std::vector<std::optional<std::string>>{"not json", std::nullopt, R"([{"pattern":"x"}])"}) {
        write_column("a", "exclude_rules", rules);
        EXPECT_TRUE(must(ledger.get("a")).exclude_rules.empty());
    }
    const auto folder = must(ledger.get("a"));
    EXPECT_EQ(folder.mode, LockMode::Archive);
    EXPECT_EQ(folder.state, LockedFolderState::Error);
    EXPECT_EQ(folder.policy_mode, PolicyMode::Off);
    const auto json = to_json(folder);
    EXPECT_FALSE(has_member(json, "keySalt"));
    // The count also catches a field newly added to what is sent, whatever its name.
    EXPECT_EQ(json.size(), 16);
    EXPECT_TRUE(member(json, "recoveryExportedAt").is_null());

    // The creation time has no fallback: NULL there fails the whole read.
    write_column("a", "created_at", std::nullopt);
    EXPECT_EQ(ledger.get("a").error().code(), "DATABASE_ERROR");
}

TEST_F(Ledger, StampsTheUnlockAndClaimsAFolderOnlyFromTheStatesGiven) {
    must(ledger.insert(sample("a", "/n")));
    const LockedFolderState startable[] = {LockedFolderState::Pending, LockedFolderState::Error};
    EXPECT_TRUE(must(ledger.change_state("a", startable, LockedFolderState::Processing)));
    // The first call left the row in Processing, which is not among the startable states, so a
    // second claim gets false.
    EXPECT_FALSE(must(ledger.change_state("a", startable, LockedFolderState::Processing)));
    EXPECT_EQ(ensure_not_processing(must(ledger.get("a"))).error().message(),
              "参数无效: 「笔记」正在处理中，请等当前操作完成");
    must(ledger.set_state("a", LockedFolderState::Unlocked));
    const auto unlocked = must(ledger.get("a")).last_unlocked_at;
    EXPECT_TRUE(unlocked);
    must(ledger.set_state("a", LockedFolderState::Locked));
    // Locking again keeps the stamp of the last unlock.
    EXPECT_EQ(must(ledger.get("a")).last_unlocked_at, unlocked);
    must(ledger.update_stats("a", 3, 4096));
    must(ledger.update_policy("a", PolicyMode::Allowlist, {{"dist", false}}, true));
    const auto folder = must(ledger.get("a"));
    EXPECT_EQ(std::tie(folder.file_count, folder.size_bytes, folder.policy_mode, folder.decoy_enabled),
              std::make_tuple(int64_t{3}, int64_t{4096}, PolicyMode::Allowlist, true));
    must(ledger.update_stats("gone", 1, 1));  // No live row: nothing to change, and no failure.
}

TEST_F(Ledger, TheFrozenRowsStayReadable) {
    // Rows as the first version wrote them. Never regenerate them: ledgers like it exist.
    must(
        test.vault->db.execute_batch(must(read_text_file(source_path("tests/folder_lock/frozen/locked_folders.sql")))));
    const auto folders = must(ledger.list());
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(dump_record(folders[1]),
              R"({"id":"3f1c2a9e-5b7d-4c1e-9a2b-6d8e0f1a2b3c","displayName":"项目","mountPoint":"/home/u/项目",)"
              R"("cipherRoot":"/home/u/项目.tvkvault","mode":"archive","formatVersion":1,"state":"locked",)"
              R"("policyMode":"off","excludeRules":[{"pattern":"node_modules","enabled":true}],"decoyEnabled":true,)"
              R"("sizeBytes":5120,"fileCount":4,"recoveryExportedAt":null,"lastUnlockedAt":"2026-03-01 09:30:00",)"
              R"("createdAt":"2026-02-28 18:00:00","updatedAt":"2026-03-01 10:00:00"})");
    // Checked apart from the JSON above, which leaves the salt out.
    EXPECT_EQ(folders[1].key_salt, std::string(32, '\x5a'));
    EXPECT_EQ(folders[0].mode, LockMode::Mount);
}

TEST(ExcludeRules, MatchAFolderNameWithoutCaseOnlyWhenEnabled) {
    const std::vector<ExcludeRule> rules{{"Node_Modules", true}, {"dist", false}, {"src/lib", true}};
    EXPECT_TRUE(excluded_by("node_modules", rules));
    EXPECT_FALSE(excluded_by("dist", rules));
    // A rule is compared as a whole, so "src/lib" does not match a folder named "lib".
    EXPECT_FALSE(excluded_by("lib", rules));
    // The first 39 characters end inside "true": enough to pin the member order and that the
    // pattern keeps its capitals.
    EXPECT_EQ(exclude_rules_to_json(rules).substr(0, 39), R"([{"pattern":"Node_Modules","enabled":tr)");
}

}  // namespace
}  // namespace tavik::test
