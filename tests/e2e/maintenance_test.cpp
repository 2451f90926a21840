#include "support/driver.h"

namespace tavik::test {
namespace {

using testing::StartsWith;

TEST(Maintenance, ABackupCarriesSecretsToAnotherMachineOnceThePersonIsVerified) {
    const TempHome old_home;
    const Driver old_machine(old_home, {"--verifier", "accept"});
    old_machine.add_credential("deploy", "github_token", "ghp_carried_over");
    const auto file = (old_home / "vault.tavik").native();
    const Json args = {{"passphrase", "a passphrase that is long"}, {"destPath", file}, {"srcPath", file}};
    EXPECT_THAT(old_machine.failure("vault_export_backup", args), StartsWith("REVEAL_AUTH_REQUIRED"));
    old_machine.call("reveal_auth_hello");
    EXPECT_EQ(old_machine.call("vault_export_backup", args), 1);

    const TempHome new_home;
    const Driver new_machine(new_home, {"--verifier", "accept"});
    EXPECT_EQ(new_machine.call("vault_import_backup", args)["imported"], 1);
    new_machine.call("reveal_auth_hello");
    EXPECT_EQ(new_machine.call("vault_reveal_credential", {{"name", "deploy"}}), "ghp_carried_over");
}

TEST(Maintenance, TheDirectoryMonitorKeepsItsSamplesOverARestart) {
    const TempHome home;
    home.write(".agent/projects/log", "12345");
    {
        const Driver first(home);
        first.call("sentry_add_dir", {{"path", first.call("sentry_discover")[0]["path"]}});
        first.call("sentry_scan_now");
    }
    const Driver second(home);
    EXPECT_EQ(second.call("sentry_list_dirs")[0]["trend"], json("[5]"));
    EXPECT_TRUE(second.call("sentry_net_summary").is_array());
}

}  // namespace
}  // namespace tavik::test
