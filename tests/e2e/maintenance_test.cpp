/*
 * Drives the whole program through its commands to check the upkeep of a vault and its
 * surroundings: a backup moved to another machine, a trial of an unsaved template, the
 * diagnostics, and directory samples kept over a restart. A TempHome holds what a program leaves
 * on disk and a Driver runs the program on it, so two homes stand for two machines, and a second
 * Driver on the same home stands for a restart.
 */
#include "support/driver.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

TEST(Maintenance, ABackupCarriesSecretsToAnotherMachineOnceThePersonIsVerified) {
    const TempHome old_home;
    const Driver old_machine(old_home, {"--verifier", "accept"});
    old_machine.add_credential("deploy", "github_token", "ghp_carried_over");
    const auto file = (old_home / "vault.tavik").native();
    // Export and import share these arguments: the file written under destPath is the one read
    // back under srcPath, with the same passphrase.
    const Json args = {{"passphrase", "a passphrase that is long"}, {"destPath", file}, {"srcPath", file}};
    // The refusal is checked first, so that the same call succeeding below is owed to the
    // verification between them.
    EXPECT_THAT(old_machine.failure("vault_export_backup", args), StartsWith("REVEAL_AUTH_REQUIRED"));
    old_machine.call("reveal_auth_hello");
    EXPECT_EQ(old_machine.call("vault_export_backup", args), 1);

    const TempHome new_home;
    const Driver new_machine(new_home, {"--verifier", "accept"});
    // The import comes before any verification on this machine; only the reveal after it is
    // preceded by one.
    EXPECT_EQ(new_machine.call("vault_import_backup", args)["imported"], 1);
    new_machine.call("reveal_auth_hello");
    EXPECT_EQ(new_machine.call("vault_reveal_credential", {{"name", "deploy"}}), "ghp_carried_over");
}

TEST(Maintenance, AnUnsavedTemplateIsTriedPastTheGateButStillMasked) {
    HttpServer server;
    // The reply echoes the key it received, so that the answer holds something to mask. The header
    // is dereferenced unchecked, so a request to this path must carry it.
    server.on("GET", "/items/7",
              [](const ReceivedRequest& request) { return Reply{.body = "you sent " + *request.header("x-key")}; });
    const TempHome home;
    const Driver driver(home);
    driver.add_credential("service", "http_api", "key-0123456789");
    // The address guard refuses loopback, so the server plays a public host as its proxy.
    driver.call("set_proxy_settings", {{"mode", "manual"}, {"manualUrl", server.url()}, {"bypass", ""}});
    // Set before the trials, so that the one that succeeds below does so while the AI is disabled.
    driver.call("vault_ai_set_disabled", {{"disabled", true}});

    // One spec is mended step by step: a builtin kind is refused, then an http_template without a
    // config, and the third trial goes through. The input_schema stays "not JSON" throughout, so a
    // trial doesn't depend on a valid schema.
    auto args = json(R"({"testInput": {"id": 7}, "spec": {"name": "get_item", "kind": "builtin", "description": "",
                                                          "input_schema": "not JSON", "secret_refs": []}})");
    EXPECT_THAT(driver.failure("vault_test_capability", args), HasSubstr("仅 HttpTemplate 能力支持一次性测试"));
    args["spec"]["kind"] = "http_template";
    EXPECT_THAT(driver.failure("vault_test_capability", args), HasSubstr("HttpTemplate 必须提供 config"));

    args["spec"]["config"] = {{"method", "GET"},
                              {"url", "http://1.2.3.4/items/{{params.id}}"},
                              {"headers", {{"X-Key", "{{secret}}"}}},
                              {"secret_ref", "service"}};
    const auto text = *string_at(driver.call("vault_test_capability", args), "text");
    // The server must have seen the real key; otherwise its absence from the text could merely
    // mean that it was never sent.
    EXPECT_EQ(server.last_request().header("x-key"), "key-0123456789");
    EXPECT_THAT(text, AllOf(HasSubstr("you sent "), Not(HasSubstr("key-0123456789"))));
    // A trial leaves no audit row under the name in its spec.
    EXPECT_EQ(driver.call("vault_list_audit_logs", {{"filter", {{"capability_name", "get_item"}}}}), Json::array());
}

TEST(Maintenance, DiagnosticsDescribeTheRunningProgramWithoutItsToken) {
    const TempHome home;
    const Driver driver(home);
    driver.add_credential("deploy", "github_token", "ghp_0123456789");
    // Read before the hook is installed, so that the true below comes from the installation.
    EXPECT_EQ(driver.call("vault_collect_diagnostics")["hook_pre_registered"], false);
    driver.call("vault_install_secrets_hook");

    auto facts = driver.call("vault_collect_diagnostics");
    const auto endpoint = json(home.read(".com.brontex.tavik/endpoint.json"));
    const auto token = *string_at(endpoint, "token");
    EXPECT_EQ(facts["mcp_running"], true);
    EXPECT_EQ(facts["mcp_url"], member(endpoint, "url"));
    EXPECT_EQ(facts["mcp_token_len"], token.size());
    // Only the token's length may be told. Searching the whole dump also covers fields that this
    // test doesn't name.
    EXPECT_THAT(dump_json(facts), Not(HasSubstr(token)));
    EXPECT_EQ(facts["db_size_bytes"], fs::file_size(*as_string(facts["db_path"])));
    EXPECT_EQ(facts["row_counts"]["credentials"], 1);
    EXPECT_EQ(facts["hook_pre_registered"], true);
    EXPECT_EQ(facts["hook_script_path"], (home / ".com.brontex.tavik/hooks").native());
}

TEST(Maintenance, TheDirectoryMonitorKeepsItsSamplesOverARestart) {
    const TempHome home;
    // Written before the program starts, so that the discovery has a folder to return as its first
    // entry. Its one file holds five bytes.
    home.write(".agent/projects/log", "12345");
    {
        const Driver first(home);
        first.call("sentry_add_dir", {{"path", first.call("sentry_discover")[0]["path"]}});
        first.call("sentry_scan_now");
    }
    const Driver second(home);
    // The first program ended with its block, after one scan of five bytes, so the trend read from
    // disk is the single sample 5.
    EXPECT_EQ(second.call("sentry_list_dirs")[0]["trend"], json("[5]"));
    EXPECT_TRUE(second.call("sentry_net_summary").is_array());
}

}  // namespace
}  // namespace tavik::test
