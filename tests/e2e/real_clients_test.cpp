#include "base/text.h"
#include "support/driver.h"

// The clients themselves, run offline, say what they found in the files that Tavik wrote. A long run: it installs
// them first.
namespace tavik::test {
namespace {

using testing::HasSubstr;

const std::vector<std::string> client_packages = {"@anthropic-ai/claude-code@2.1.358", "cline@3.0.76"};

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

    /// With the proxies pointing nowhere, so that nothing reaches the internet.
    ProcessOutput run_client(std::string_view name, std::vector<std::string> args) const {
        auto environment = isolated_environment(home);
        for (const auto* variable : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
            environment.emplace_back(variable, "http://127.0.0.1:9");
        environment.emplace_back("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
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

TEST_F(RealClients, DISABLED_ClaudeCodeAndClineFindTheEntriesThatTavikWrote) {
    driver.call("vault_integrate_claude_code", {{"scope", "user"}});
    driver.call("vault_integrate_cline");
    const auto bridge = program_path("tavik-mcp").native();

    // Claude Code starts the bridge to check it, and the bridge reaches the running program.
    const auto claude = run_client("claude", {"mcp", "get", "tavik"}).out;
    EXPECT_THAT(claude, HasSubstr("Scope: User config"));
    EXPECT_THAT(claude, HasSubstr("Command: " + bridge));
    EXPECT_THAT(claude, HasSubstr("Status: ✔ Connected"));

    const auto cline = json(run_client("cline", {"config", "--json"}).out);
    const auto servers = cline.at("mcp");
    ASSERT_EQ(servers.size(), 1u) << servers;
    EXPECT_EQ(servers[0]["name"], "tavik");
    EXPECT_EQ(servers[0]["enabled"], true);
    EXPECT_EQ(servers[0]["path"], (home / ".cline/data/settings/cline_mcp_settings.json").native());
}

}  // namespace
}  // namespace tavik::test
