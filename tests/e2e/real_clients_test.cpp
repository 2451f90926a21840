#include "base/text.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/http_server.h"

// The clients themselves, run offline, say what they found in the files that Tavik wrote. A long run: it installs
// them first.
namespace tavik::test {
namespace {

using testing::HasSubstr;

const std::vector<std::string> client_packages = {"@anthropic-ai/claude-code@2.1.358", "cline@3.0.76"};
const std::string secret = "plain-token_0123";

/// A stream of the model's events, as the messages interface sends them.
std::string model_stream(const Json& block) {
    const Json message = {{"id", "msg_1"},
                          {"type", "message"},
                          {"role", "assistant"},
                          {"model", "probe"},
                          {"content", Json::array()},
                          {"stop_reason", nullptr},
                          {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}};
    const bool tool = block["type"] == "tool_use";
    auto start = block;
    Json delta = {{"type", "text_delta"}, {"text", block.value("text", "")}};
    if (tool) {
        start["input"] = Json::object();
        delta = {{"type", "input_json_delta"}, {"partial_json", dump_json(block["input"])}};
    } else {
        start["text"] = "";
    }
    const Json events[] = {
        {{"type", "message_start"}, {"message", message}},
        {{"type", "content_block_start"}, {"index", 0}, {"content_block", start}},
        {{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}},
        {{"type", "content_block_stop"}, {"index", 0}},
        {{"type", "message_delta"},
         {"delta", {{"stop_reason", tool ? "tool_use" : "end_turn"}}},
         {"usage", {{"output_tokens", 1}}}},
        {{"type", "message_stop"}},
    };
    std::string stream;
    for (const auto& event : events)
        stream += fmt::format("event: {}\ndata: {}\n\n", *string_at(event, "type"), dump_json(event));
    return stream;
}

/// Asks for one shell command, then ends the turn once it has seen the result.
Reply model_turn(const ReceivedRequest& request) {
    const bool has_result = contains(request.body, R"("tool_result")");
    const auto block = has_result ? Json{{"type", "text"}, {"text", "done"}}
                                  : Json{{"type", "tool_use"},
                                         {"id", "toolu_1"},
                                         {"name", "Bash"},
                                         {"input", {{"command", "echo \"${VAULT:plain}\""}, {"description", "probe"}}}};
    return {.body = model_stream(block), .headers = {{"Content-Type", "text/event-stream"}}};
}

class RealClients : public testing::Test {
protected:
    RealClients() {
        std::vector<std::string> args = {"install",    "--prefix",  prefix.native(),
                                         "--no-audit", "--no-fund", "--loglevel=error"};
        args.insert(args.end(), client_packages.begin(), client_packages.end());
        const auto installed =
            must(run_process({.program = "npm", .args = args, .cwd = home.path()}, {.timeout = 600s}));
        EXPECT_TRUE(installed.status.success()) << installed.err;
    }

    /// Cline serves its commands from a hub daemon that it starts in a session of its own and leaves running, with
    /// its port: it is this test's client's, so it ends with the test, before the home that holds its state goes.
    ~RealClients() override {
        if (fs::exists(prefix / "node_modules/.bin/cline")) run_client("cline", {"hub", "stop"});
        std::vector<uint32_t> left;
        EXPECT_TRUE(eventually([&] { return (left = processes_of_clients()).empty(); }))
            << "still running: " << testing::PrintToString(left);
    }

    /// The processes that run a program of the clients' folder, or a script from it.
    std::vector<uint32_t> processes_of_clients() const {
        const auto folder = fs::weakly_canonical(prefix).native() + "/";
        std::vector<uint32_t> found;
        for (const auto pid : running_process_ids()) {
            std::error_code unreadable;
            const auto program = fs::read_symlink(fmt::format("/proc/{}/exe", pid), unreadable).native();
            const auto arguments = read_file(fmt::format("/proc/{}/cmdline", pid)).value_or("");
            if (program.starts_with(folder) || contains(arguments, folder)) found.push_back(pid);
        }
        return found;
    }

    /// With the proxies pointing nowhere, so that nothing reaches the internet.
    ProcessOutput run_client(std::string_view name, std::vector<std::string> args,
                             const EnvironmentPairs& more = {}) const {
        auto environment = isolated_environment(home);
        for (const auto* variable : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
            environment.emplace_back(variable, "http://127.0.0.1:9");
        environment.insert(environment.end(),
                           {{"NO_PROXY", "127.0.0.1"}, {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}});
        environment.insert(environment.end(), more.begin(), more.end());
        auto output = must(run_process({.program = prefix / "node_modules/.bin" / std::string(name),
                                        .args = std::move(args),
                                        .cwd = home.path(),
                                        .inherit_env = false,
                                        .env = environment},
                                       {.timeout = 120s}));
        EXPECT_TRUE(output.status.success()) << output.out << output.err;
        return output;
    }

    TempHome home;
    const fs::path prefix = home / "clients";
    Driver driver{home};
};

TEST_F(RealClients, DISABLED_ClaudeCodeAndClineFindTheEntriesAndHooksThatTavikWrote) {
    driver.call("vault_integrate_claude_code", {{"scope", "user"}});
    driver.call("vault_integrate_cline");

    // Claude Code starts the bridge to check it, and the bridge reaches the running program.
    const auto claude = run_client("claude", {"mcp", "get", "tavik"}).out;
    EXPECT_THAT(claude, HasSubstr("Scope: User config"));
    EXPECT_THAT(claude, HasSubstr("Status: ✔ Connected"));
    // The entry names the program that runs, by its resolved path: the same file as the bridge beside the tests,
    // however the checkout was reached.
    std::optional<std::string> command;
    for (const auto line : split_lines(claude)) {
        if (const auto named = strip_prefix(trim(line), "Command: ")) command = std::string(*named);
    }
    ASSERT_TRUE(command) << claude;
    std::error_code unreadable;
    EXPECT_TRUE(fs::equivalent(*command, program_path("tavik-mcp"), unreadable))
        << *command << " is not " << program_path("tavik-mcp") << " " << unreadable.message();

    const auto cline = json(run_client("cline", {"config", "--json"}).out);
    const auto servers = cline.at("mcp");
    ASSERT_EQ(servers.size(), 1u) << servers;
    EXPECT_EQ(servers[0]["name"], "tavik");
    EXPECT_EQ(servers[0]["enabled"], true);
    EXPECT_TRUE(fs::equivalent(string_at(servers[0], "path").value_or(""),
                               home / ".cline/data/settings/cline_mcp_settings.json", unreadable))
        << servers[0];

    // Claude Code lists hooks only as it runs them: one turn against a stand-in for the model's service.
    driver.add_credential("plain", "custom", secret);
    driver.call("vault_install_secrets_hook");
    HttpServer model;
    model.on("POST", "/v1/messages", model_turn);
    const auto turn = run_client(
        "claude",
        {"-p", "--allowedTools", "Bash", "--output-format", "stream-json", "--verbose", "--include-hook-events", "go"},
        {{"ANTHROPIC_BASE_URL", model.url()}, {"ANTHROPIC_API_KEY", "probe"}});
    std::vector<std::string> hooks_run;
    for (const auto& line : split_lines(turn.out)) {
        const auto event = parse_json(line).value_or(Json());
        if (string_at(event, "subtype") == "hook_response" && member(event, "exit_code") == 0)
            hooks_run.push_back(*string_at(event, "hook_name"));
    }
    EXPECT_THAT(hooks_run, testing::IsSupersetOf({"PreToolUse:Bash", "PostToolUse:Bash"})) << turn.out;
    // The shell received the value, and the model only the guard's masked account of what it printed.
    std::string shown;
    for (const auto& request : model.requests()) {
        const auto sent = parse_json(request.body).value_or(Json());
        for (const auto& message : elements(member(sent, "messages"))) {
            for (const auto& block : elements(member(message, "content"))) {
                if (string_at(block, "type") == "tool_result") shown = dump_json(member(block, "content"));
            }
        }
    }
    EXPECT_THAT(shown, AllOf(HasSubstr("Tavik 已自动脱敏 1 处泄漏的凭据：`plain`"), Not(HasSubstr(secret))));
}

}  // namespace
}  // namespace tavik::test
