/*
 * Tests the secrets hooks end to end against a running program in a temporary home. Installing
 * writes the hook commands into the settings file; the fixture keeps them and feeds them a JSON
 * event on standard input. The PreToolUse hook replaces ${VAULT:name} in a Bash command with the
 * credential's value, and the PostToolUse hook masks such values in the output. A test that runs a
 * hook must call install() first, and masking starts only after an injection has resolved the
 * value.
 */
#include "base/masking.h"
#include "base/text.h"
#include "support/driver.h"
#include "support/mcp_client.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

const std::string plain_value = "plain-token_0123";
// Holds both kinds of quote, substitutions that would create a file, a placeholder for the other
// credential, $&, which JavaScript replacement strings treat as the matched text, and a line
// break.
const std::string hostile_value = "a b'c\"d\\ $(touch pwned) `touch pwned`; touch pwned # ${VAULT:plain} $& !x\nEnd*";

class SecretsHooks : public testing::Test {
protected:
    SecretsHooks() {
        driver.add_credential("plain", "custom", plain_value);
        driver.add_credential("hostile", "custom", hostile_value);
    }

    ProcessOutput shell(const std::string& command, const std::string& input = "") const {
        auto environment = isolated_environment(home);
        // A Node process that honours this proxy would send its requests to loopback port 9, so
        // the hook has to reach Tavik without it.
        environment.insert(
            environment.end(),
            {{"http_proxy", "http://127.0.0.1:9"}, {"NODE_USE_ENV_PROXY", "1"}, {"NODE_NO_WARNINGS", "1"}});
        return run_process({.program = "bash",
                            .args = {"-c", command},
                            .cwd = home.path(),
                            .inherit_env = false,
                            .env = environment},
                           {.input = input, .timeout = 60s})
            .value();
    }

    void install() {
        driver.call("vault_install_secrets_hook");
        // The copy outlives an uninstall, so a test can still run a hook that is no longer
        // registered.
        registered = json(home.read(settings_file))["hooks"];
    }

    /// Runs the command that was registered for the event, as the client does.
    ProcessOutput run_hook(const char* event, const Json& payload) const {
        // Takes the first command of the event's first entry, so a test that runs hooks must not
        // put an entry of the user's own before it.
        auto output = shell(*string_at(registered.at(event).at(0).at("hooks").at(0), "command"), dump_json(payload));
        // The hook must exit with success even when it declines to act; it reports that on
        // standard error.
        EXPECT_TRUE(output.status.success()) << output.err;
        return output;
    }

    ProcessOutput inject(const std::string& command) const {
        return run_hook("PreToolUse", {{"tool_name", "Bash"}, {"tool_input", {{"command", command}, {"timeout", 5}}}});
    }

    std::string expanded(const std::string& command) const {
        const auto output = inject(command).out;
        // No output means that the hook left the command alone, so the command is returned as it
        // was given.
        return output.empty() ? command : *as_string(json(output)["hookSpecificOutput"]["updatedInput"]["command"]);
    }

    std::string guard(const Json& response) const {
        return run_hook("PostToolUse", {{"tool_name", "Bash"}, {"tool_response", response}}).out;
    }
    Json last_audit_row() const {
        return driver.call("vault_list_audit_logs", {{"filter", {{"capability_name", "__hook_inject__"}}}}).at(0);
    }

    /// Claude Code runs hooks from here only.
    static constexpr char settings_file[] = ".claude/settings.json";
    // Must be declared before the driver, which is constructed from it and destroyed before it.
    TempHome home;
    Driver driver{home};
    Json registered;
};

TEST_F(SecretsHooks, InstallOnceAndLeaveTheUsersOwnHooksAlone) {
    // Compared as text after the uninstall: parsing and writing the file again would turn 1.50
    // into 1.5 and lose the spacing.
    const std::string mine =
        "{\n  \"cost\": 1.50,\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\"hooks\": []}\n    ],\n    \"PostToolUse\": []\n  }\n}\n";
    home.write(settings_file, mine);
    install();
    install();
    // One entry is the user's, so two installs together added two entries, not four.
    EXPECT_EQ(registered["PreToolUse"].size() + registered["PostToolUse"].size(), 3u);
    EXPECT_EQ(driver.call("vault_secrets_hook_status")["guard_registered"], true);

    const auto status = driver.call("vault_uninstall_secrets_hook");
    // Uninstalling takes back the registration but leaves the script in place.
    EXPECT_EQ(status["script_installed"], true);
    EXPECT_EQ(status["claude_user_registered"], false);
    EXPECT_EQ(home.read(settings_file), mine);

    // An object where an array belongs makes the install fail with an error. The hooks are then
    // still uninstalled, so the resolve endpoint answers 403.
    home.write(settings_file, R"({"hooks": {"PreToolUse": {}}})");
    EXPECT_THAT(driver.failure("vault_install_secrets_hook"), HasSubstr("hooks.PreToolUse 不是数组"));
    EXPECT_EQ(McpClient(home).request("POST", "/internal/resolve", R"({"names": ["plain"]})").status, 403);
}

TEST_F(SecretsHooks, TakeBackTheHooksThatAnEarlierVersionLeftWhereTheyNeverRan) {
    const std::string untouched = R"({"mcpServers": {}, "hooks": {"PreToolUse": []}})";
    home.write(".claude.json", untouched);
    install();
    EXPECT_EQ(home.read(".claude.json"), untouched);

    // What an earlier version wrote beside the servers, with the user's own hook.
    auto earlier = json(untouched);
    earlier["hooks"] = registered;
    earlier["hooks"]["PreToolUse"].push_back(json(R"({"matcher": "Bash", "hooks": [{"command": "mine"}]})"));
    home.write(".claude.json", dump_json_pretty(earlier));
    driver.call("vault_uninstall_secrets_hook");
    EXPECT_EQ(driver.call("vault_secrets_hook_status")["claude_user_registered"], false);
    // The leftovers are put back after the uninstall to show that entries in this file do not
    // count as registered.
    home.write(".claude.json", dump_json_pretty(earlier));
    EXPECT_EQ(driver.call("vault_secrets_hook_status")["claude_user_registered"], false);

    for (const auto* command : {"vault_install_secrets_hook", "vault_uninstall_secrets_hook"}) {
        SCOPED_TRACE(command);
        home.write(".claude.json", dump_json_pretty(earlier));
        const auto status = driver.call(command);
        // Both flags are true after an install and false after an uninstall, so one comparison
        // serves both commands.
        EXPECT_EQ(status["claude_user_registered"], status["guard_registered"]);
        EXPECT_EQ(json(home.read(".claude.json"))["hooks"],
                  json(R"({"PreToolUse": [{"matcher": "Bash", "hooks": [{"command": "mine"}]}], "PostToolUse": []})"));
    }
}

TEST_F(SecretsHooks, FillInWhatResolvesAndAuditIt) {
    install();
    // Names are case-sensitive, and a placeholder that does not resolve stays as written while the
    // others are filled in. The timeout must come back too, beside the changed command.
    EXPECT_EQ(json(inject("x ${VAULT:plain} '${VAULT:plain}' ${VAULT:absent} ${VAULT:Plain}").out),
              Json({{"hookSpecificOutput",
                     {{"hookEventName", "PreToolUse"},
                      {"updatedInput",
                       {{"command", fmt::format("x {0} '{0}' ${{VAULT:absent}} ${{VAULT:Plain}}", plain_value)},
                        {"timeout", 5}}}}}}));

    auto row = last_audit_row();
    EXPECT_EQ(row["status"], "success");
    EXPECT_EQ(row["caller"], "tavik-secrets-hook/1");
    EXPECT_EQ(row["actual_command"], "hook resolve [plain]");
    // Two placeholders stayed, but only absent counts as a failure; ${VAULT:Plain} is not counted.
    EXPECT_THAT(*as_string(row["response_summary"]), testing::StartsWith("1 失败: absent: "));
    EXPECT_EQ(run_hook("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"command", "${VAULT:plain}"}}}}).out, "");
}

TEST_F(SecretsHooks, AValueReachesTheCommandIntactWhereverItStands) {
    install();
    // The marker <@> shows where the placeholder goes. The apostrophe in a shell comment and the
    // lone quote in a here-document body are there to mislead a scanner that merely counts quotes.
    for (const auto* command :
         {"printf '%s\\n' <@>", "printf '%s\\n' \"<@>\"", "printf '%s\\n' '<@>'", "printf '%s\\n' $'<@>'",
          "echo \"$(printf %s <@>)\"", "# it's\ncat <<<\"<@>\"", "cat <<EOF\n<@>\nEOF", "cat <<'EOF'\n<@>\nEOF",
          ": <<EOF\n\"\nEOF\nprintf '%s\\n' <@>"}) {
        EXPECT_EQ(shell(expanded(replace_all(command, "<@>", "${VAULT:hostile}"))).out, hostile_value + "\n")
            << command;
    }
    // In these places the hook gives no new command and says so on standard error. The value's
    // second line begins with End, the delimiter of one of the here-documents.
    for (const auto* command : {"echo `echo <@>`", "# <@>", "echo $((<@>))", "echo \"${x:-<@>}\"", "echo \\<@>",
                                "echo $<@>", "cat <<End\n<@>\nEnd", "echo \"$(case x in x) echo <@>;; esac)\""}) {
        const auto output = inject(replace_all(command, "<@>", "${VAULT:hostile}"));
        EXPECT_EQ(output.out, "") << command;
        EXPECT_THAT(output.err, HasSubstr("无法安全展开"));
    }
    // The shell runs in the home folder, so a touch that escaped its quoting in any command above
    // would leave its file here.
    EXPECT_FALSE(path_exists(home / "pwned"));
}

TEST_F(SecretsHooks, PassACommandThroughWhenTavikRefusesOrIsGone) {
    install();
    const auto complaint = [&] {
        const auto output = inject("echo ${VAULT:plain}");
        EXPECT_EQ(output.out, "");
        return output.err;
    };
    driver.call("vault_ai_set_disabled", {{"disabled", true}});
    EXPECT_THAT(complaint(), HasSubstr("[tavik-hook] 跳过：HTTP 403: {\"error\":\"AI 总开关已关闭"));
    EXPECT_EQ(last_audit_row()["status"], "rejected");

    driver.call("vault_ai_set_disabled", {{"disabled", false}});
    driver.call("vault_uninstall_secrets_hook");
    EXPECT_THAT(complaint(), HasSubstr("本机凭据注入未开启"));

    driver.quit();
    // Without the endpoint file the hook cannot find the program at all, which is a different
    // complaint from the two refusals above. The guard then stays silent.
    fs::remove(home.folders().app_home() / "endpoint.json");
    EXPECT_THAT(complaint(), HasSubstr("跳过：未找到"));
    EXPECT_EQ(guard("some long output"), "");
}

TEST_F(SecretsHooks, MaskAResolvedValueInTheOutput) {
    install();
    const std::string padding(300'000, '.');
    const Json response = {{"stdout", padding + plain_value}, {"stderr", plain_value}};
    // Nothing has been resolved through the hook yet, so the guard lets even a stored credential's
    // value pass.
    EXPECT_EQ(guard(response), "");

    inject("echo ${VAULT:plain}");
    auto verdict = json(guard(response));
    EXPECT_EQ(verdict["decision"], "block");
    // Standard output and standard error are joined by a line break and kept whole despite the
    // 300,000 characters of padding. The value stands in both, yet the message counts 1.
    const auto reason =
        fmt::format("✅ 命令完成（Tavik 已自动脱敏 1 处泄漏的凭据：`plain`）\n\n{0}{1}\n{1}", padding, secret_mask);
    // A plain comparison keeps a failure from printing both long strings.
    EXPECT_TRUE(verdict["reason"] == reason);
    // What the client shows the model in the result's place, in the result's shape.
    EXPECT_TRUE(verdict["hookSpecificOutput"] ==
                Json({{"hookEventName", "PostToolUse"}, {"updatedToolOutput", {{"stdout", reason}, {"stderr", ""}}}}));
}

}  // namespace
}  // namespace tavik::test
