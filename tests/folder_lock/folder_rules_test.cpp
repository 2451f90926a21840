/*
 * Checks how stored rules become access decisions, by asking the policies of fake mounted folders
 * about real child processes. A change made through the rules object has to reach the database and
 * the mounted policies without further help, while rows changed by direct SQL need an explicit
 * evaluation. The remaining tests cover which rules are planted when a folder first gets an allow
 * list, and the built-in templates they are taken from.
 */
#include "folder_lock/folder_rules.h"

#include <pwd.h>
#include <unistd.h>

#include "folder_lock/fake_volumes.h"
#include "support/eventually.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace folder_lock;
using ::testing::HasSubstr;

// A success becomes the text "succeeded", so a substring check on the expected error fails with a
// readable message.
std::string failure(const auto& result) {
    return result ? std::string("succeeded") : result.error().message();
}

class Rules : public ::testing::Test {
protected:
    Rules() {
        for (const auto* id : {"f1", "f2", "f3"}) {
            // The folders start in allowlist mode with no rules. Each id doubles as the display
            // name, and one path serves as both mount point and cipher root.
            must(
                test.vault->db.execute("INSERT INTO locked_folders (id, display_name, mount_point, cipher_root, "
                                       "key_salt, policy_mode) VALUES (?1, ?1, ?2, ?2, 's', 'allowlist')",
                                       {std::string_view(id), (test.home / id).native()}));
        }
    }

    std::vector<std::string> patterns(std::string_view folder) {
        std::vector<std::string> found;
        // Loads what applies to the folder, which includes global rules but not rows marked
        // deleted.
        for (const auto& rule : must(load_folder_rules(test.vault->db, folder))) found.push_back(rule.pattern);
        return found;
    }

    /// A running program and the real path that the policy sees for it.
    std::pair<ChildProcess, std::string> program() {
        auto child = must(ChildProcess::start({.program = "/bin/sleep", .args = {"60"}},
                                              {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null}));
        const auto path = fs::canonical("/bin/sleep").string();
        // Until the child has executed the program, its image may still be that of the test. A
        // decision asked for too early would judge the wrong path.
        EXPECT_TRUE(eventually([&] {
            const auto process = process_image_path(child.pid());
            return process && process->image_path == path;
        }));
        return {std::move(child), path};
    }

    TestVault test;
    FolderLedger ledger{test.vault->db};
    FakeVolumes volumes;
    // The injected function fixes the file manager to one known path, so the planted rules don't
    // depend on the desktop running the test.
    FolderRules rules{test.vault->db, ledger, volumes, [] { return std::vector<std::string>{"/usr/bin/nautilus"}; }};
};

TEST_F(Rules, ARuleAddedWhileMountedHoldsFromTheNextOpen) {
    auto [child, path] = program();
    auto& mounted = volumes.mount("f1");
    // The folder has to be mounted first: the fake ignores a refresh for an id it doesn't hold.
    rules.evaluate("f1");
    EXPECT_EQ(mounted.decide(child.pid()), AccessDecision::deny("「sleep」不在白名单中"));

    // The spaces around the path are trimmed before storing. No evaluation follows, so the add
    // itself must refresh the mounted policy.
    const auto id = must(rules.add({"f1", RuleKind::ExePath, "  " + path + " ", RuleAction::Allow, std::nullopt}));
    EXPECT_EQ(patterns("f1"), std::vector{path});
    EXPECT_TRUE(mounted.decide(child.pid()).allowed());
    EXPECT_TRUE(must(rules.remove(id)));
    EXPECT_FALSE(mounted.decide(child.pid()).allowed());
    EXPECT_FALSE(must(rules.remove(id))) << "removed once";

    // Neither a blank pattern nor a signer rule may leave a row behind, which the empty list at
    // the end confirms.
    EXPECT_THAT(failure(rules.add({"f1", RuleKind::ExePath, " \t", RuleAction::Allow, std::nullopt})),
                HasSubstr("规则内容不能为空"));
    EXPECT_THAT(failure(rules.add({"f1", RuleKind::Signer, "Someone", RuleAction::Allow, std::nullopt})),
                HasSubstr("签名规则不会命中任何程序"));
    EXPECT_TRUE(patterns("f1").empty());
}

TEST_F(Rules, RemovingAGlobalRuleRefreshesEveryMountedFolder) {
    auto [child, path] = program();
    auto& first = volumes.mount("f1");
    auto& second = volumes.mount("f2");
    must(rules.add({"f1", RuleKind::ExePath, path, RuleAction::Allow, std::nullopt}));
    must(rules.add({"f2", RuleKind::ExePath, path, RuleAction::Allow, std::nullopt}));
    // Having no folder id makes the rule global. Its deny wins over the exact allow rule that both
    // folders have for the same program.
    const auto global = must(rules.add({std::nullopt, RuleKind::ExePath, "**/sleep", RuleAction::Deny, std::nullopt}));
    EXPECT_EQ(second.decide(child.pid()), AccessDecision::deny("「sleep」被拒绝规则命中：**/sleep"));
    EXPECT_FALSE(first.decide(child.pid()).allowed());

    // The removal is given just the rule id, yet both folders must change: their own allow rules
    // take effect again at once.
    must(rules.remove(global));
    EXPECT_TRUE(first.decide(child.pid()).allowed());
    EXPECT_TRUE(second.decide(child.pid()).allowed());
}

TEST_F(Rules, AllowlistModeLetsNoShellScriptInUntilTheUserAddsTheShell) {
    // Whatever the desktop's file manager is, the script runs as the user's own login shell.
    const auto shell = fs::canonical(getpwuid(getuid())->pw_shell).string();
    // The kernel starts the interpreter named in the first line, so the process's image is the
    // shell and not the script. The read keeps it waiting on the piped input while decisions are
    // made.
    const auto script = test.home.write("tools/reader", fmt::format("#!{}\nread -r line\n", shell));
    fs::permissions(script, fs::perms::owner_all);
    auto child = must(
        ChildProcess::start({.program = script.native()}, {.in = Stdio::Pipe, .out = Stdio::Null, .err = Stdio::Null}));
    ASSERT_TRUE(eventually([&] {
        const auto process = process_image_path(child.pid());
        return process && process->image_path == shell;
    }));
    auto& mounted = volumes.mount("f1");
    // Built without the injected file manager, so this one runs with the default lookup.
    FolderRules shipped{test.vault->db, ledger, volumes};

    must(shipped.update_policy("f1", PolicyMode::Allowlist, {}, false, LockScene::Code));
    EXPECT_FALSE(mounted.decide(child.pid()).allowed());
    // Marks the rows deleted behind the rules object's back, which is why an evaluation has to
    // follow before the policy changes.
    must(test.vault->db.execute("UPDATE folder_lock_rules SET deleted_at = datetime('now')"));
    shipped.evaluate("f1");
    EXPECT_FALSE(mounted.decide(child.pid()).allowed()) << "the fallback of an empty list";

    must(shipped.add({"f1", RuleKind::ExePath, shell, RuleAction::Allow, std::nullopt}));
    EXPECT_TRUE(mounted.decide(child.pid()).allowed());
}

TEST_F(Rules, TheFirstAllowListKeepsTheUsersProgramsAndPlantsTheTemplatesOfItsScene) {
    // With no scene given, the office templates are planted and the git one is not. The code scene
    // used for f2 below does plant git.
    auto folder = must(rules.update_policy("f1", PolicyMode::Allowlist, {{"build", true}}, true, std::nullopt));
    EXPECT_EQ(folder.policy_mode, PolicyMode::Allowlist);
    EXPECT_TRUE(folder.decoy_enabled);
    auto planted = patterns("f1");
    ASSERT_FALSE(planted.empty());
    // The file manager's path comes before the templates.
    EXPECT_EQ(planted.front(), "/usr/bin/nautilus");
    EXPECT_THAT(planted, ::testing::Contains("**/libreoffice/program/soffice.bin"));
    EXPECT_THAT(planted, ::testing::Not(::testing::Contains("**/git")));
    for (const auto& rule : must(load_folder_rules(test.vault->db, "f1"))) EXPECT_EQ(rule.note, "auto_allow");

    // Again: the folder has rules now, so nothing more is planted.
    must(rules.update_policy("f1", PolicyMode::Allowlist, {}, false, std::nullopt));
    EXPECT_EQ(patterns("f1"), planted);

    must(rules.update_policy("f2", PolicyMode::Allowlist, {}, false, LockScene::Code));
    EXPECT_THAT(patterns("f2"), ::testing::Contains("**/git"));

    // An explicit deny is never answered with an allow rule, and a global rule is a rule of the folder.
    must(rules.add({std::nullopt, RuleKind::ExePath, "/usr/bin/*", RuleAction::Deny, std::nullopt}));
    // The global deny already counts as a rule for f3, so its list isn't empty and nothing is
    // planted beside it.
    must(rules.update_policy("f3", PolicyMode::Allowlist, {}, false, LockScene::Code));
    EXPECT_EQ(patterns("f3"), std::vector<std::string>{"/usr/bin/*"});

    must(test.vault->db.execute("UPDATE folder_lock_rules SET deleted_at = datetime('now')"));
    // The list is empty again, but switching the mode to off plants nothing.
    must(rules.update_policy("f1", PolicyMode::Off, {}, false, std::nullopt));
    EXPECT_TRUE(patterns("f1").empty());
    EXPECT_THAT(failure(rules.update_policy("nope", PolicyMode::Off, {}, false, std::nullopt)),
                HasSubstr("加锁记录不存在: nope"));
}

TEST_F(Rules, TheAutoAllowProbeFindsRulesWrittenAnotherWay) {
    const auto allow = [](std::string pattern, RuleAction action = RuleAction::Allow) {
        return ProcessRule{.id = 1, .pattern = std::move(pattern), .action = action};
    };
    // False means no rule was added: here the wider pattern already covers the wanted one. The
    // next two cases are a deny on the same pattern and an identical allow.
    EXPECT_FALSE(must(rules.probe_auto_allow("f1", {allow("**/vi*")}, "**/vim*")));
    EXPECT_FALSE(must(rules.probe_auto_allow("f1", {allow("**/vim*", RuleAction::Deny)}, "**/vim*")));
    EXPECT_FALSE(must(rules.probe_auto_allow("f1", {allow("/usr/bin/bash")}, "/usr/bin/bash")));
    // A rule for one exact path is narrower than the wanted pattern, so the wider rule is still
    // added.
    EXPECT_TRUE(must(rules.probe_auto_allow("f1", {allow("/usr/bin/vim")}, "**/vim*")));
    EXPECT_TRUE(must(rules.probe_auto_allow("f1", {}, "**/vim*")));
    // The pattern is stored twice because the probe judges by the list it is handed: the last call
    // passed an empty one, although the call before had already stored the rule.
    EXPECT_EQ(patterns("f1"), (std::vector<std::string>{"**/vim*", "**/vim*"}));
}

TEST(RuleTemplates, EveryGroupAndEveryPatternNamesAnAbsolutePath) {
    std::set<std::string> groups;
    for (const auto& preset : rule_templates()) {
        groups.insert(preset.group);
        // Patterns are matched against a process's absolute image path, so one starting with a
        // bare name could not match.
        EXPECT_TRUE(preset.pattern.starts_with("/") || preset.pattern.starts_with("**/")) << preset.pattern;
    }
    // An exact set, so a new or renamed template group has to be entered here as well.
    EXPECT_EQ(groups, (std::set<std::string>{"system", "shell", "coreutils", "office", "viewer", "archive", "dev",
                                             "runtime", "indexer"}));
    EXPECT_TRUE(glob_match_path("**/bash", fs::canonical("/bin/bash").string()));
}

}  // namespace
}  // namespace tavik::test
