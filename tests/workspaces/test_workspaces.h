/*
 * Builds the repositories, HTTPS server and command table that the workspace tests share, with the
 * files below a temporary home. Tests act through `command` or `page` and look at the outcome with
 * `git`, so the commands aren't checked by their own answers alone. The constructor sets the
 * environment and the proxy before it creates the repositories and the first commit.
 */
#pragma once

#include "base/encoding.h"
#include "base/text.h"
#include "gate/test_gate.h"
#include "llm/context_budget.h"
#include "support/command_harness.h"
#include "support/git_http_backend.h"
#include "support/programs.h"
#include "workspaces/commands.h"
#include "workspaces/commit_planner.h"

namespace tavik::test {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Notes the paths it is asked to open and opens nothing; the calls all report success.
struct RecordingOpener final : platform::Opener {
    Status open_url(const std::string&) override { return {}; }
    Status open_path(const fs::path& path) override {
        opened.push_back(path);
        return {};
    }
    Status reveal(const fs::path&) override { return {}; }

    std::vector<fs::path> opened;
};

/// A working copy "work" with one commit, a local bare remote "local", and "origin", an HTTPS remote served by real
/// git behind the test's server, which answers as github.com.
struct TestWorkspaces : testing::Test, TestGate {
    TestWorkspaces() {
        setenv("GIT_SSL_CAINFO", server.enable_tls("github.com").c_str(), 1);
        // Keeps the user's own git settings out and supplies the identity that a commit needs.
        // These variables outlive the fixture, so the next one overwrites them with its own paths.
        setenv("GIT_CONFIG_GLOBAL", home.write("gitconfig", "[user]\nname = T\nemail = t@example.com\n").c_str(), 1);
        server.on("*", "*", [root = home / "served", basic = basic](const auto& request) {
            return git_http_backend(root, basic, request);
        });
        use_proxy(server.url());
        add_credential("gh", CredentialKind::GithubToken, token);
        workspaces::register_workspace_commands(page.table, working_copies, opener);

        output_of("git", {"init", "--quiet", "--bare", "-b", "main", served});
        output_of("git", {"init", "--quiet", "--bare", "-b", "main", local});
        output_of("git", {"init", "--quiet", "-b", "main", work});
        git({"remote", "add", "origin", url});
        git({"remote", "add", "local", local});
        home.write("work/readme.md", "one\ntwo\n");
        git({"add", "-A"});
        git({"commit", "--quiet", "-m", "first"});
    }

    static std::string git_in(const std::string& repo, std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", repo});
        // Git's final line break is trimmed, so a hash can be compared directly.
        return std::string(trim(output_of("git", std::move(args))));
    }
    std::string git(std::vector<std::string> args) const { return git_in(work, std::move(args)); }

    /// The new workspace's id.
    std::string register_work(Json extra = Json::object()) {
        // update() overwrites, so a name or path given in `extra` has no effect.
        extra.update({{"name", "work"}, {"path", work}});
        return *string_at(page.call("vault_workspace_register", {{"input", extra}}), "id");
    }

    /// The result as JSON text, or "CODE: message".
    std::string command(const std::string& name, Json args) const {
        const auto answer = page.invoke(name, std::move(args));
        if (answer) return dump_json(*answer);
        // An error is either a plain string or an object with a code and a message.
        if (auto text = as_string(answer.error())) return *text;
        return fmt::format("{}: {}", *string_at(answer.error(), "code"), *string_at(answer.error(), "message"));
    }

    // Built in this order: the login uses the token, and the workspaces use the local paths.
    const std::string token = "ghp_0123456789abcdef";
    const std::string basic = base64_encode("x-access-token:" + token);
    const std::string url = "https://github.com/octo/demo.git";
    HttpServer server;
    // Mirrors the path of the remote's address below the served root, where the server's handler
    // looks.
    const std::string served = home / "served/octo/demo.git";
    const std::string local = home / "local.git";
    const std::string work = home / "work";
    const gate::LocalPaths local_paths{home.folders()};
    const workspaces::Workspaces working_copies{{vault->db, vault->access, proxy, local_paths, clock}};
    RecordingOpener opener;
    CommandHarness page;
};

}  // namespace tavik::test
