/*
 * Checks the parts that access rules are built from: matching a path against a pattern, taking the
 * file name from a path, loading the rules of a folder in the order they apply, and filling in for
 * a list without rules. The loader runs on the database of a test vault, with rows written by
 * plain SQL so that odd texts can be stored. The fallback is tested first with a made-up program
 * list and then with the programs found on the machine.
 */
#include "folder_lock/policy/rules.h"

#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace folder_lock;

TEST(GlobMatchPath, SegmentsStarsAndLetterCase) {
    struct Case {
        std::string_view pattern;
        std::string_view path;
        bool matches;
    };
    for (const auto& [pattern, path, matches] : std::initializer_list<Case>{
             {"**/vim", "/usr/bin/vim", true},
             {"**/vim", "/vim", true},
             {"**/vim", "/usr/bin/vim.basic", false},
             {"/usr/bin/vim*", "/usr/bin/vim.basic", true},
             {"/opt/tools/*", "/opt/tools/a", true},
             {"/opt/tools/*", "/opt/tools/sub/a", false},
             {"/opt/**/bin/*64", "/opt/ide/2024/bin/idea64", true},
             {"/opt/**/bin/*64", "/opt/bin/idea64", true},
             {"/usr/bin/Vim", "/usr/bin/vim", false},
             {"/usr//bin/", "/usr/bin", true},
             {"/srv/?", "/srv/a", true},
             {"/srv/?", "/srv/笔", false},
             {"/srv/???", "/srv/笔", true},
             {"/srv/a\\b", "/srv/a\\b", true},
             {"/srv/a\\b", "/srv/a/b", false},
             {"/srv/*a*b*", "/srv/xxaybb", true},
             {"/srv/*a*b", "/srv/xxabx", false},
             {"**", "/anything/at/all", true},
         }) {
        EXPECT_EQ(glob_match_path(pattern, path), matches) << pattern << " on " << path;
    }
    // Every "**" could start anywhere: tried split by split, this would not end in a lifetime.
    std::string many, deep;
    // Forty groups use up all forty segments of the path, which leaves nothing for the final x.
    // The match must fail, but only after each way to split the path is ruled out.
    for (int level = 0; level < 40; ++level) many += "**/a*/", deep += "/aa";
    EXPECT_FALSE(glob_match_path(many + "x", deep));
    EXPECT_TRUE(glob_match_path("**/a*/**/a*/**", deep));
}

TEST(ExeFileName, TheLastComponentInItsOwnCase) {
    EXPECT_EQ(exe_file_name("/usr/bin/Code"), "Code");
    EXPECT_EQ(exe_file_name("bash"), "bash");
    // A backslash may be part of a name on Linux, so only the slash divides components.
    EXPECT_EQ(exe_file_name("/opt/a\\b"), "a\\b");
}

TEST(LoadFolderRules, LiveEnabledRulesOfTheFolderAndGlobalOnesDenyFirst) {
    TestVault test;
    auto& db = test.vault->db;
    for (const auto* folder : {"f1", "f2"}) {
        must(
            db.execute("INSERT INTO locked_folders (id, display_name, mount_point, cipher_root, key_salt) "
                       "VALUES (?1, ?1, ?1, ?1, 's')",
                       {std::string_view(folder)}));
    }
    // Without a folder the row gets a null folder_id, which makes the rule a global one.
    const auto add = [&](std::optional<std::string> folder, std::string kind, std::string pattern, std::string action,
                         int enabled = 1) {
        must(
            db.execute("INSERT INTO folder_lock_rules (folder_id, kind, pattern, action, enabled) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)",
                       {folder, kind, pattern, action, enabled}));
    };
    // The numbers are the ids that the rows get in order of insertion. The update and the
    // expectations below count on them, so a new row belongs at the end.
    add("f1", "exe_path", "/a", "allow");         // 1
    add(std::nullopt, "exe_path", "/b", "deny");  // 2
    add("f2", "exe_path", "/c", "deny");          // 3: another folder's
    add("f1", "Signer", "/d", "allow");           // 4: an unknown kind is a path
    add("f1", "signer", "Someone", "block");      // 5: an unknown action denies
    add("f1", "exe_path", "/e", "allow", 0);      // 6: disabled
    add("f1", "exe_path", "/f", "allow");         // 7: removed below
    must(db.execute("UPDATE folder_lock_rules SET deleted_at = datetime('now') WHERE id = 7"));

    const auto rules = must(load_folder_rules(db, "f1"));
    std::vector<std::tuple<int64_t, RuleKind, RuleAction, bool>> seen;
    for (const auto& rule : rules) seen.emplace_back(rule.id, rule.kind, rule.action, rule.folder_id.has_value());
    EXPECT_EQ(seen, (std::vector<std::tuple<int64_t, RuleKind, RuleAction, bool>>{
                        {2, RuleKind::ExePath, RuleAction::Deny, false},
                        {1, RuleKind::ExePath, RuleAction::Allow, true},
                        {4, RuleKind::ExePath, RuleAction::Allow, true},
                        // Sorted by its stored text, yet it denies: a deny stops the walk wherever it stands.
                        {5, RuleKind::Signer, RuleAction::Deny, true},
                    }));
    // Row 4 was stored with the kind "Signer". The dump shows the kind it was read as, not the
    // stored text.
    EXPECT_EQ(
        dump_record(rules[2]),
        R"({"id":4,"folderId":"f1","kind":"exe_path","pattern":"/d","action":"allow","enabled":true,"note":null})");
}

TEST(AllowlistFallback, AnEmptyAllowListLetsInTheUsersOwnProgramsOnly) {
    int asked = 0;
    const auto programs = [&] {
        ++asked;
        return std::vector<std::string>{"/usr/bin/bash", "/usr/bin/nautilus"};
    };
    const auto fallback = allowlist_fallback(PolicyMode::Allowlist, {}, programs);
    EXPECT_EQ(fallback.mode, PolicyMode::Allowlist);
    ASSERT_EQ(fallback.rules.size(), 2u);
    EXPECT_EQ(fallback.rules[1].pattern, "/usr/bin/nautilus");
    // Stored rows are numbered from 1, so this id can't be mistaken for one of them.
    EXPECT_EQ(fallback.rules[1].id, -1);
    EXPECT_EQ(fallback.rules[1].action, RuleAction::Allow);

    ProcessRule disabled{.id = 3, .pattern = "/x", .enabled = false};
    // A list with only disabled rules counts as empty: the two programs join the disabled rule,
    // which makes three.
    EXPECT_EQ(allowlist_fallback(PolicyMode::Allowlist, {disabled}, programs).rules.size(), 3u);
    const ProcessRule deny{.id = 4, .pattern = "/y", .action = RuleAction::Deny};
    // One enabled rule is enough to count as a list, even if it only denies, so nothing is added.
    EXPECT_EQ(allowlist_fallback(PolicyMode::Allowlist, {deny}, programs).rules, std::vector{deny});
    EXPECT_TRUE(allowlist_fallback(PolicyMode::Off, {}, programs).rules.empty());
    // Only the first two calls needed the programs. With an enabled rule, or with the mode off,
    // they are not even asked for.
    EXPECT_EQ(asked, 2);
}

TEST(AllowlistFallback, FindsTheFileManagerAsARealPathAndNeverAShell) {
    for (const auto& program : user_fallback_programs()) {
        // Rules are matched against resolved paths, so a link in this list would let nothing in.
        EXPECT_EQ(fs::canonical(program).string(), program);
        EXPECT_THAT(program, ::testing::Not(::testing::AnyOf(::testing::EndsWith("sh"), ::testing::EndsWith("fish"))));
    }
}

}  // namespace
}  // namespace tavik::test
