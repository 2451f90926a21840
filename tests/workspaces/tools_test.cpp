/*
 * Drives the workspace tools through the gate against real git repositories and checks the
 * replies, the repositories and the audit rows. The fixture registers one working copy as "work",
 * and its helpers add that name to the arguments, so a test passes only what it varies. Text
 * replies are matched by fragments, while structured replies are read field by field. Steps within
 * a test build on each other: commits, branches and remote refs left by one call are what the next
 * one expects.
 */
#include "workspaces/tools.h"

#include "base/masking.h"
#include "test_workspaces.h"

namespace tavik::test {
namespace {

/// The same working copies, reached by an agent through the gate.
struct WorkspaceTools : TestWorkspaces {
    // Tools must be installed before the gate can route workspace_register. The default credential
    // set here is what lets later pushes to origin omit credential_name.
    WorkspaceTools() {
        install(workspaces::workspace_tools(working_copies));
        must(call("workspace_register", {{"name", "work"}, {"path", work}, {"default_credential_name", "gh"}}));
    }

    // emplace leaves an existing key alone, so a test can still aim at another workspace by
    // passing "workspace" itself.
    std::string tool(const std::string& name, Json args = Json::object()) {
        args.emplace("workspace", "work");
        return answer(name, args);
    }
    // Makes the served repository refuse every later push while echoing both secret forms. Git
    // relays hook output to the pushing side, so the secrets come back in the tool's own output.
    void install_hook() {
        const auto hook = home.write("served/octo/demo.git/hooks/pre-receive",
                                     fmt::format("#!/bin/sh\necho {} {}; exit 1\n", token, basic));
        // Git skips a hook that is not executable, and the push would then succeed.
        fs::permissions(hook, fs::perms::owner_all);
    }
    // Needs a call that succeeds and returns structured output; a refusal or a text-only reply has
    // no value to unwrap. Use tool() to check error messages.
    Json structured(const std::string& name, Json args = Json::object()) {
        args.emplace("workspace", "work");
        return must(call(name, args)).structured.value();
    }
};

TEST_F(WorkspaceTools, CarryTheirFlags) {
    const std::tuple<const char*, bool, bool, bool, bool> flags[] = {
        // name, read_only, destructive, requires_confirm, has an output schema
        {"workspace_register", false, false, false, false}, {"workspace_unregister", false, true, true, false},
        {"workspace_list", true, false, false, false},      {"workspace_scan_roots", true, false, false, false},
        {"workspace_status", true, false, false, true},     {"workspace_diff", true, false, false, false},
        {"workspace_log", true, false, false, false},       {"workspace_stage", false, false, true, false},
        {"workspace_commit", false, false, true, false},    {"workspace_push", false, true, true, true},
        {"workspace_branches", true, false, false, false},  {"workspace_remotes", true, false, false, false},
        {"workspace_read_file", true, false, false, false}, {"workspace_fetch", false, false, false, true},
        {"workspace_pull", false, true, true, true},        {"workspace_branch_create", false, false, true, false},
        {"workspace_push_tag", false, true, true, true},    {"workspace_branch_delete", false, true, true, false},
    };
    const auto tools = workspaces::workspace_tools(working_copies);
    // With the lookup by name below, the equal count makes a newly added tool fail here until it
    // gets a row.
    ASSERT_EQ(tools.size(), std::size(flags));
    for (const auto& [name, read_only, destructive, confirm, schema] : flags) {
        const auto tool = std::ranges::find(tools, std::string(name), &gate::Builtin::name);
        ASSERT_NE(tool, tools.end()) << name;
        EXPECT_EQ(
            std::tuple(tool->read_only, tool->destructive, tool->requires_confirm, tool->output_schema.has_value()),
            std::tuple(read_only, destructive, confirm, schema))
            << name;
    }
}

TEST_F(WorkspaceTools, WorkOnTheWorkingCopy) {
    EXPECT_THAT(answer("workspace_list"), HasSubstr(fmt::format("- work | id=")));
    home.write("work/src/app.txt", "hello\n");
    // Git reports a wholly untracked directory as one entry, hence "src/" and not "src/app.txt".
    EXPECT_EQ(structured("workspace_status"), json(R"({"branch":"main","porcelain_lines":["?? src/"],"clean":false})"));
    EXPECT_THAT(tool("workspace_stage", {{"paths", {"src/app.txt"}}}), HasSubstr("A  src/app.txt"));
    EXPECT_THAT(tool("workspace_diff", {{"mode", "staged"}}), HasSubstr("+hello"));
    EXPECT_THAT(tool("workspace_commit", {{"message", "add app\n\nbody"}}), HasSubstr("（1 个文件）\n  add app"));
    EXPECT_THAT(tool("workspace_log", {{"limit", 1}}), HasSubstr("T add app"));
    EXPECT_EQ(tool("workspace_diff"), "（没有差异）");

    // HEAD~1 exists only because of the commit above. Topic therefore starts without src/app.txt,
    // and main has to be checked out again before the file is read below. Leaving topic also
    // matters for the delete, since git refuses to delete the branch that is checked out.
    EXPECT_THAT(tool("workspace_branch_create", {{"name", "topic"}, {"from", "HEAD~1"}, {"checkout", true}}),
                HasSubstr("并已切换过去"));
    EXPECT_THAT(tool("workspace_branches"), AllOf(HasSubstr("* topic"), HasSubstr("  main")));
    EXPECT_THAT(tool("workspace_branch_create", {{"name", "-f"}}), HasSubstr("分支名不合法"));
    git({"switch", "--quiet", "main"});
    EXPECT_THAT(tool("workspace_branch_delete", {{"name", "topic"}}), HasSubstr("✓ 已删除本地分支 topic"));

    EXPECT_EQ(tool("workspace_read_file", {{"path", "src/app.txt"}}), "hello\n");
    home.write("work/large.txt", std::string(150000, 'x'));
    EXPECT_THAT(tool("workspace_read_file", {{"path", "large.txt"}}),
                HasSubstr("（已截断：共 150000 字节，只显示前 100000 字节）"));
    fs::create_symlink(home / "gitconfig", work + "/config-link");
    // One path for each way out: a symlink to a file outside the copy, git's own directory, a
    // parent step, and a name that reads as an option.
    for (const auto* path : {"config-link", ".git/config", "../gitconfig", "--help"}) {
        EXPECT_THAT(tool("workspace_read_file", {{"path", path}}), HasSubstr("path 非法")) << path;
    }
    EXPECT_THAT(tool("workspace_status", {{"workspace", "other"}}), HasSubstr("工作区 other 不存在"));
    EXPECT_THAT(answer("workspace_scan_roots", {{"roots", {home.path()}}}), HasSubstr("（已登记，id="));
    // Comes last because the calls above need the registration.
    EXPECT_THAT(tool("workspace_unregister"), HasSubstr("磁盘上的工作副本未改动"));
}

TEST_F(WorkspaceTools, PushWithTheDefaultCredentialAndNoTokenAnywhere) {
    // Git appends its trace, including the commands it runs, to an absolute path given here. It is
    // unset before the checks run git themselves.
    setenv("GIT_TRACE", (home / "trace").c_str(), 1);
    EXPECT_EQ(bool_at(structured("workspace_push"), "pushed"), true);
    git({"tag", "v1"});
    EXPECT_THAT(tool("workspace_push_tag", {{"tag", "v1"}}), HasSubstr("新建 refs/tags/v1"));
    unsetenv("GIT_TRACE");
    EXPECT_EQ(git_in(served, {"rev-parse", "main"}), git({"rev-parse", "main"}));
    EXPECT_EQ(git_in(served, {"tag"}), "v1");
    // Neither push named a credential, so "gh" can only come from the registration.
    EXPECT_EQ(audit_rows().back().credential_names, std::vector<std::string>{"gh"});

    for (const auto& text : {home.read("trace"), home.read("work/.git/config"), dump_record(audit_rows())}) {
        EXPECT_THAT(text, AllOf(Not(HasSubstr(token)), Not(HasSubstr(basic))));
    }
    install_hook();
    // The push needs a new commit: with nothing to update, git would not run the pre-receive hook.
    home.write("work/more.txt", "more\n");
    git({"add", "-A"});
    git({"commit", "--quiet", "-m", "more"});
    EXPECT_THAT(tool("workspace_push"),
                AllOf(HasSubstr(fmt::format("remote: {0} {0}", secret_mask)), Not(HasSubstr(token))));
}

TEST_F(WorkspaceTools, AForcedPushIsAskedForAndLeased) {
    tool("workspace_push", {{"remote", "local"}});
    // Amending replaces a commit that the remote already has, so the histories diverge and a plain
    // push is rejected.
    git({"commit", "--quiet", "--amend", "-m", "rewritten"});
    EXPECT_THAT(tool("workspace_push", {{"remote", "local"}}), HasSubstr("非快进"));
    // Counted just before the forced push, so prompts from the earlier pushes do not matter and
    // exactly one more must appear.
    const auto asked = user.asked.get().size();
    EXPECT_EQ(bool_at(structured("workspace_push", {{"remote", "local"}, {"force_with_lease", true}}), "pushed"), true);
    EXPECT_EQ(user.asked.get().size(), asked + 1);
    EXPECT_EQ(git_in(local, {"log", "--format=%s", "main"}), "rewritten");
    EXPECT_THAT(audit_rows().back().response_summary.value(), HasSubstr("--force-with-lease=main:"));
}

TEST_F(WorkspaceTools, FetchAndPullFromARemote) {
    tool("workspace_push", {{"remote", "local"}});
    // A second clone moves the remote's main ahead, giving the fetch something to find.
    output_of("git", {"clone", "--quiet", local, home / "peer"});
    git_in(home / "peer", {"commit", "--quiet", "--allow-empty", "-m", "from peer"});
    git_in(home / "peer", {"push", "--quiet", "origin", "main"});

    const auto fetched = structured("workspace_fetch", {{"remote", "local"}});
    EXPECT_EQ(fetched["up_to_date"], false);
    EXPECT_EQ(fetched["changed"][0]["ref"], "refs/remotes/local/main");
    EXPECT_EQ(fetched["changed"][0]["new"], git_in(home / "peer", {"rev-parse", "HEAD"}));
    // The first fetch already moved the tracking ref, so repeating it changes nothing.
    EXPECT_EQ(structured("workspace_fetch", {{"remote", "local"}})["up_to_date"], true);

    // The fetch left the local branch alone. It has no commits that the peer lacks, so a
    // fast-forward is possible.
    const auto pulled = structured("workspace_pull", {{"remote", "local"}, {"branch", "main"}, {"ff_only", true}});
    EXPECT_EQ(pulled["updated"], true);
    EXPECT_EQ(git({"log", "-1", "--format=%s"}), "from peer");
    EXPECT_THAT(tool("workspace_pull", {{"ff_only", true}, {"rebase", true}}), HasSubstr("只能选一个"));
    EXPECT_THAT(tool("workspace_fetch", {{"remote", "--upload-pack=touch x"}}), HasSubstr("远程名不合法"));
}

TEST_F(WorkspaceTools, ARemoteThatIsSwappedDuringThePromptGetsNothing) {
    // Repoints origin while the confirmation is pending, after the user has been shown the push
    // but before it runs.
    const auto listening = user.prompted.connect([&](const auto&) {
        git({"remote", "set-url", "origin", server.tls_url("/x.git")});
    });
    EXPECT_THAT(tool("workspace_push", {{"force", true}}), HasSubstr("已取消推送"));
    EXPECT_THAT(tool("workspace_push", {{"remote", "local"}, {"credential_name", "gh"}}),
                HasSubstr("只能用于 https 远程"));
    // Covers both calls: not even a preliminary request may reach the swapped address.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tavik::test
