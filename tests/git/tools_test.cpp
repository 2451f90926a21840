#include "git/tools.h"

#include "base/encoding.h"
#include "base/masking.h"
#include "base/text.h"
#include "gate/test_gate.h"
#include "support/git_http_backend.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

const std::string token = "ghp_0123456789abcdef";
const std::string basic = base64_encode("x-access-token:" + token);
const std::string url = "https://github.com/octo/demo.git";

/// Real git on both ends. The server is also the proxy, and so answers as github.com.
class GitToolsTest : public testing::Test, public TestGate {
protected:
    GitToolsTest() {
        setenv("GIT_SSL_CAINFO", server.enable_tls("github.com").c_str(), 1);
        setenv("GIT_CONFIG_GLOBAL", home.write("gitconfig", "[user]\nname = T\nemail = t@example.com\n").c_str(), 1);
        server.on("*", "*",
                  [root = home / "served"](const auto& request) { return git_http_backend(root, basic, request); });
        use_proxy(server.url());
        add_credential("gh", CredentialKind::GithubToken, token);
        install({git::git_clone(tools), git::git_push(tools)});

        output_of("git", {"init", "--bare", "-b", "main", served});
        output_of("git", {"init", "-b", "main", work});
        git(work, {"remote", "add", "origin", url});
        commit("first");
    }

    static std::string git(const std::string& repo, std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", repo});
        return std::string(trim(output_of("git", std::move(args))));
    }
    static std::string tip(const std::string& repo, const std::string& ref) { return git(repo, {"rev-parse", ref}); }
    void commit(const std::string& message) { git(work, {"commit", "--allow-empty", "-m", message}); }
    void rewrite() { git(work, {"commit", "--allow-empty", "--amend", "-m", "rewritten"}); }
    void install_script(const fs::path& path, std::string_view body) {
        fs::permissions(home.write(path, fmt::format("#!/bin/sh\n{}\n", body)), fs::perms::owner_all);
    }

    std::string push(std::string_view args = R"({"credential_name":"gh"})") {
        auto all = json(args);
        all["repo_path"] = work;
        return answer("git_push", all);
    }
    std::string clone(const std::string& from, const std::string& into = "copy", Json args = Json::object()) {
        args.emplace("credential_name", "gh");
        args.update({{"repo_url", from}, {"target_path", (home / into).string()}});
        return answer("git_clone", args);
    }
    /// Who was chosen for a push that names nobody, and why.
    std::string chosen() {
        clock.advance(1s);
        const auto text = push("{}");
        const auto args = audit_rows().back().input_summary.value();
        const auto name = string_at(args, "credential_name");
        return name ? *name + " " + string_at(args, "credential_auto_reason").value() : text;
    }

    HttpServer server;
    const std::string served = home / "served/octo/demo.git";
    const std::string work = home / "work";
    const gate::LocalPaths local_paths{home.folders()};
    const git::GitTools tools{vault->db, vault->access, proxy, local_paths, clock};
};

TEST_F(GitToolsTest, PushTellsAChangeFromARemoteThatWasUpToDate) {
    const Json args = {{"repo_path", work}, {"credential_name", "gh"}};
    const auto first = must(call("git_push", args));
    EXPECT_THAT(first.text, StartsWith("✓ 推送成功（branch main）\n  远端 ref 变更：\n"
                                       "    新建 refs/heads/main [new branch]\n  remote: origin\n  branch main\n\n"));
    EXPECT_EQ(first.structured, json(R"({"pushed":true,"up_to_date":false,"refs":[
        {"flag":"*","ref":"refs/heads/main","summary":"[new branch]","changed":true}]})"));
    EXPECT_EQ(tip(served, "main"), tip(work, "main"));
    EXPECT_EQ(tip(work, "origin/main"), tip(work, "main"));
    EXPECT_EQ(audit_rows().back().response_summary,
              fmt::format("git -C {} push --porcelain {} refs/heads/main", work, url));

    const auto second = must(call("git_push", args));
    EXPECT_THAT(second.text, StartsWith("⚠ 未推送任何内容：branch main"));
    EXPECT_EQ(bool_at(*second.structured, "pushed"), false);
    EXPECT_EQ(bool_at(*second.structured, "up_to_date"), true);
}

TEST_F(GitToolsTest, ForceReplacesOnlyWhatTheLeaseNames) {
    git(work, {"checkout", "-b", "fix-quota"});
    git(work, {"tag", "v1"});
    EXPECT_THAT(push(R"({"force":true})"), HasSubstr("新建 refs/heads/fix-quota"));
    EXPECT_THAT(push(R"({"tag":"v1","branch":"+ignored"})"), HasSubstr("新建 refs/tags/v1"));
    rewrite();
    git(work, {"tag", "-f", "v1"});

    EXPECT_THAT(push(), AllOf(HasSubstr("非快进"), Not(HasSubstr("满仓"))));
    EXPECT_THAT(push(R"({"force":true,"lease_sha":" HEAD "})"), HasSubstr("基准过期"));
    EXPECT_THAT(push(R"({"force_with_lease":true})"), HasSubstr("强制更新 refs/heads/fix-quota"));
    EXPECT_THAT(push(R"({"force":true,"tag":"v1"})"), HasSubstr("强制更新 refs/tags/v1"));
    EXPECT_EQ(tip(served, "v1"), tip(work, "HEAD"));
}

TEST_F(GitToolsTest, BranchAndTagGoTogetherOrNotAtAll) {
    push();
    rewrite();
    git(work, {"tag", "v1"});
    EXPECT_THAT(push(R"({"with_tag":"v1"})"), HasSubstr("退出码 1"));
    EXPECT_EQ(git(served, {"tag"}), "");

    git(served, {"config", "receive.advertiseAtomic", "false"});
    git(work, {"branch", "next"});
    EXPECT_THAT(push(R"({"branch":"next","with_tag":"v1"})"), StartsWith("✓ 推送成功（branch next + tag v1）"));
    EXPECT_EQ(git(served, {"tag"}), "v1");
}

TEST_F(GitToolsTest, BadArgumentsSendNothing) {
    git(work, {"remote", "add", "ssh", "git@github.com:octo/demo.git"});
    git(work, {"checkout", "--detach"});
    const std::pair<const char*, const char*> pushes[] = {
        {R"({"remote":"--all"})", "remote 名不合法: \"--all\""},
        {R"({"remote":"ssh"})", "仅支持 https 远程"},
        {R"({"branch":"+main"})", "branch 名不合法"},
        {R"({"tag":"a:b"})", "tag 名不合法"},
        {R"({"tag":"v9"})", "本地 tag 'v9' 不存在"},
        {R"({"tag":"a","with_tag":"a"})", "不能同时传"},
        {R"({"with_tag":"a","force":true})", "不能与 force 同用"},
        {R"({"force":false,"force_with_lease":true})", "入参解析失败"},
        {"{}", "detached HEAD"},
    };
    for (const auto& [args, text] : pushes) EXPECT_THAT(push(args), HasSubstr(text));

    EXPECT_THAT(clone("HTTPS://github.com/a"), HasSubstr("必须以 https:// 开头"));
    EXPECT_THAT(clone(url + "\t"), HasSubstr("不能含空白或控制字符"));
    EXPECT_THAT(clone("https://u@/a"), HasSubstr("缺少合法的主机名"));
    EXPECT_THAT(clone(url, "copy", {{"branch", "-x"}}), HasSubstr("branch 名不合法"));
    EXPECT_THAT(clone(url, "work"), HasSubstr("目标目录已存在且非空"));
    EXPECT_THAT(clone(url, home.folders().app_data() / "planted"), Not(StartsWith("✓")));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GitToolsTest, TheTokenIsInNoArgumentFileOrAnswer) {
    commit("second");
    install_script("served/octo/demo.git/hooks/pre-receive", fmt::format("echo {} {}; exit 1", token, basic));
    EXPECT_THAT(push(), HasSubstr(fmt::format("remote: {0} {0}", secret_mask)));
    fs::remove(served + "/hooks/pre-receive");

    // The trace holds the arguments of git and of everything that it starts.
    setenv("GIT_TRACE", (home / "trace").c_str(), 1);
    add_credential("wrapped", CredentialKind::GithubToken, dump_json({{"token", token}}));
    push();
    EXPECT_THAT(clone(url, "copy", {{"credential_name", "wrapped"}, {"depth", 1}}), HasSubstr("分支: (默认)"));
    unsetenv("GIT_TRACE");

    EXPECT_EQ(git(home / "copy", {"log", "--format=%s"}), "second");
    for (const auto& text : {home.read("trace"), home.read("copy/.git/config"), home.read("work/.git/config"),
                             dump_record(audit_rows())}) {
        EXPECT_THAT(text, AllOf(HasSubstr(url), Not(HasSubstr(token)), Not(HasSubstr(basic))));
    }
}

TEST_F(GitToolsTest, ARefusedTokenOpensNoPrompt) {
    install_script("askpass", fmt::format("touch {}", (home / "asked").string()));
    git(work, {"config", "core.askPass", home / "askpass"});
    add_credential("old", CredentialKind::GithubToken, "ghp_revoked_long_ago");
    EXPECT_THAT(push(R"({"credential_name":"old"})"), HasSubstr("凭据注入异常"));
    EXPECT_FALSE(fs::exists(home / "asked"));
}

TEST_F(GitToolsTest, OnlyTheUserSendsACredentialToAnotherHost) {
    const auto elsewhere = server.tls_url("/octo/demo.git");
    add_credential("bank", CredentialKind::Custom, "not-a-forge-token");
    add_credential("lab", CredentialKind::GitlabToken, dump_json({{"token", token}, {"base_url", server.tls_url()}}));
    user.decision = {gate::ApprovalDecision::Kind::Deny};
    git(work, {"remote", "add", "other", elsewhere});

    EXPECT_THAT(clone(elsewhere), HasSubstr("被用户拒绝"));
    EXPECT_THAT(clone(url, "copy", {{"credential_name", "bank"}}), HasSubstr("被用户拒绝"));
    EXPECT_THAT(clone("https://gitlab.com/o/r", "copy", {{"credential_name", "lab"}}), HasSubstr("被用户拒绝"));
    EXPECT_THAT(push(R"({"credential_name":"gh","remote":"other","remote_origin":"https://github.com/"})"),
                HasSubstr("被用户拒绝"));
    EXPECT_TRUE(server.requests().empty());

    EXPECT_THAT(clone(url), StartsWith("✓"));
    EXPECT_THAT(clone(elsewhere, "own", {{"credential_name", "lab"}}), StartsWith("✓"));
    user.decision = {gate::ApprovalDecision::Kind::Approve};
    EXPECT_THAT(clone(elsewhere, "approved"), StartsWith("✓"));
}

TEST_F(GitToolsTest, ARemoteThatIsSwappedDuringThePromptGetsNothing) {
    const auto listening = user.prompted.connect([&](const auto&) {
        git(work, {"remote", "set-url", "origin", server.tls_url("/x.git")});
    });
    EXPECT_THAT(push(R"({"force":true})"), HasSubstr("已取消推送"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GitToolsTest, ChoosesACredentialByTheFirstRuleThatDecides) {
    const auto second = add_credential("second", CredentialKind::GithubToken, token);
    must(vault->credentials.update(second.id, {.account = "bob"}));
    EXPECT_THAT(chosen(),
                AllOf(HasSubstr("有 2 条 github_token"), HasSubstr("「second」（bob）"), HasSubstr("「octo」")));

    visible_credentials = {"nothing"};
    EXPECT_THAT(chosen(), HasSubstr("金库里没有能用于 github.com 推送的"));
    visible_credentials = {"gh"};
    EXPECT_EQ(chosen(), "gh 该平台唯一可用凭据");
    visible_credentials.reset();
    EXPECT_EQ(chosen(), "gh 该仓库上次推送成功所用");

    must(vault->credentials.update(second.id, {.account = "Octo"}));
    must(vault->db.execute(
        "INSERT INTO vault_workspaces (id, name, path, default_credential_id, created_at, updated_at) "
        "SELECT 'w', 'w', ?1, id, 0, 0 FROM vault_credentials WHERE name = 'gh'",
        {(home / "WORK").string()}));
    EXPECT_EQ(chosen(), "second 仓库 owner 与凭据账号一致");
    must(vault->db.execute("UPDATE vault_workspaces SET path = ?1", {work + "/"}));
    EXPECT_EQ(chosen(), "gh 工作区默认凭据");

    git(work, {"remote", "set-url", "origin", "https://git.example.com/o/r"});
    EXPECT_THAT(chosen(), HasSubstr("无法按远程主机「git.example.com」判断平台"));
}

}  // namespace
}  // namespace tavik::test
