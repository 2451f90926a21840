/*
 * Calls the folder access commands by name with JSON arguments, as a page does, and compares the
 * JSON that comes back. One unlocked folder is put straight into the ledger, with fake volumes and
 * a recording opener in place of real mounts and a file manager. Rules, policy and audit lists go
 * to the vault's database, while the audit switch also has to reach the volumes. Keys and their
 * order are part of several expected texts, so renaming a field breaks these tests.
 */
#include "folder_lock/folder_access.h"

#include "folder_lock/fake_volumes.h"
#include "support/command_harness.h"
#include "support/recording_opener.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace folder_lock;
using ::testing::HasSubstr;

class AccessCommands : public ::testing::Test {
protected:
    AccessCommands() {
        fs::create_directories(test.home / "notes");
        // The mount point must be a real directory, as the folder is later opened there. ?1 is
        // used twice, so the cipher root gets the same path.
        must(
            test.vault->db.execute("INSERT INTO locked_folders (id, display_name, mount_point, cipher_root, key_salt, "
                                   "state) VALUES ('f1', 'notes', ?1, ?1, 's', 'unlocked')",
                                   {(test.home / "notes").native()}));
        access.register_commands(commands.table);
    }

    TestVault test;
    FolderLedger ledger{test.vault->db};
    Events events;
    FakeVolumes volumes;
    AuditChannel channel;
    BaitFiles bait;
    RecordingOpener opener;
    // Declared after all that it is given, so those parts are built before it and destroyed after
    // it.
    FolderAccess access{{test.vault->db, ledger, test.vault->settings, events, volumes, channel, bait, opener}};
    CommandHarness commands;
};

TEST_F(AccessCommands, APageKeepsTheRulesOfAFolder) {
    // The blanks around the pattern are deliberate: the list below shows it trimmed.
    const auto id =
        commands.call("folder_lock_rule_add",
                      {{"folderId", "f1"}, {"kind", "exe_path"}, {"pattern", " **/vim* "}, {"action", "allow"}});
    // Without a folder id the rule applies to all folders and is stored with a null one.
    commands.call("folder_lock_rule_add", {{"kind", "exe_path"}, {"pattern", "**/curl"}, {"action", "deny"}});
    // Asking for f1 brings the general rule too, listed ahead of the folder's own rule although it
    // was added later and so has the next id.
    EXPECT_EQ(dump_json(commands.call("folder_lock_rules_list", {{"folderId", "f1"}})),
              fmt::format(R"([{{"id":{},"folderId":null,"kind":"exe_path","pattern":"**/curl","action":"deny",)"
                          R"("enabled":true,"note":null}},{{"id":{},"folderId":"f1","kind":"exe_path",)"
                          R"("pattern":"**/vim*","action":"allow","enabled":true,"note":null}}])",
                          *as_int(id) + 1, *as_int(id)));
    // A signer is a known kind, but such a rule would match no program here. It is refused with a
    // reason, so that nobody relies on a rule without effect.
    EXPECT_THAT(
        commands.failure("folder_lock_rule_add", {{"kind", "signer"}, {"pattern", "Someone"}, {"action", "allow"}}),
        HasSubstr("签名规则不会命中任何程序"));
    EXPECT_THAT(commands.failure("folder_lock_rule_add", {{"kind", "Path"}, {"pattern", "x"}, {"action", "allow"}}),
                HasSubstr("kind"));
    // The id alone picks the rule; the folder sent along need not be its own. The second call
    // finds nothing left and answers false, not an error.
    EXPECT_EQ(commands.call("folder_lock_rule_remove", {{"id", id}, {"folderId", "another"}}), true);
    EXPECT_EQ(commands.call("folder_lock_rule_remove", {{"id", id}}), false);

    const auto templates = commands.call("folder_lock_rule_templates");
    EXPECT_EQ(templates.size(), rule_templates().size());
    EXPECT_EQ(dump_json(templates[0]), R"({"pattern":"**/nautilus","label":"文件（Nautilus）","group":"system"})");

    const auto folder = commands.call("folder_lock_update_policy", {{"id", "f1"},
                                                                    {"policyMode", "allowlist"},
                                                                    {"excludeRules", Json::array()},
                                                                    {"decoyEnabled", false},
                                                                    {"scene", "code"}});
    EXPECT_EQ(*as_string(folder["policyMode"]), "allowlist");
}

TEST_F(AccessCommands, TheAuditSwitchReachesMountedVolumesAndTheHealthSaysWhatRuns) {
    EXPECT_EQ(dump_json(commands.call("folder_lock_audit_health")),
              R"({"enabled":false,"collectorRunning":false,"unlockedFolders":1,"totalFolders":1,"droppedEvents":0})");
    commands.call("folder_lock_set_access_audit", {{"enabled", true}});
    // The switch is more than a stored setting: it has to be passed on to the volumes that are
    // already mounted.
    EXPECT_TRUE(volumes.audit);
    access.start();
    channel.send(DenialEvent{.folder_id = "f1", .exe = "/usr/bin/curl", .path = "/a", .reason = "r", .pid = 3});
    // Stopping first works off what is queued, so the refusal sent above is in the database when
    // the list is read.
    access.stop();
    // Sent after the stop, so it is not recorded and turns up as the one dropped event in the
    // health report.
    channel.send(DenialEvent{});
    EXPECT_EQ(dump_json(commands.call("folder_lock_audit_health")),
              R"({"enabled":true,"collectorRunning":true,"unlockedFolders":1,"totalFolders":1,"droppedEvents":1})");
    EXPECT_EQ(commands.call("folder_lock_denials_list").size(), 1u);
    EXPECT_EQ(commands.call("folder_lock_denials_clear", {{"folderId", "f1"}}), 1);
    // The event sent was a refusal, and those are kept apart from accesses, so this list stays
    // empty.
    EXPECT_EQ(commands.call("folder_lock_accesses_list", {{"limit", 5}}).size(), 0u);
}

TEST_F(AccessCommands, AFreeFolderHasNoOccupantsAndOpensInTheFileManager) {
    EXPECT_EQ(dump_json(commands.call("folder_lock_detect_occupancy", {{"id", "f1"}})),
              R"({"occupants":[],"closableExplorerWindows":0})");
    // A pair: no windows were closed, and the folder is free.
    EXPECT_EQ(dump_json(commands.call("folder_lock_close_explorer_windows", {{"id", "f1"}})), "[0,true]");
    commands.call("folder_lock_open_in_explorer", {{"id", "f1"}});
    EXPECT_EQ(opener.paths, std::vector<fs::path>{test.home / "notes"});
    // An unknown id fails with a message; an empty list of occupants would wrongly suggest that
    // the folder exists and is free.
    EXPECT_THAT(commands.failure("folder_lock_detect_occupancy", {{"id", "none"}}), HasSubstr("加锁记录不存在"));
}

}  // namespace
}  // namespace tavik::test
