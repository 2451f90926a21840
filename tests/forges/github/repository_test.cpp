#include "forges/github/test_github.h"
#include "gate/test_gate.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;
using testing::Not;
using GitHubRepository = GitHubTest;

TEST_F(GitHubRepository, TheCheckAgainstTheDescriptionFindsWrongRequests) {
    EXPECT_EQ(
        github_misfits({{.method = "GET", .path = "/repos/o/r/nothing"},
                        {.method = "POST", .path = "/repos/o/r/keys", .query = "x=1", .body = R"({"name":"a"})"}}),
        "GET /repos/o/r/nothing no such operation\nPOST /repos/o/r/keys no parameter x\n"
        "POST /repos/o/r/keys 'key' is a required property\nPOST /repos/o/r/keys no property name\n");
}

TEST_F(GitHubRepository, RefusedArgumentsSendNothingAndUseNoCredential) {
    usual_args["credential_name"] = "missing";
    check({
        {"github_release_list", R"({"repo":"o"})", {}, "参数无效: repo 必须是 owner/repo 格式，收到: o"},
        {"github_release_list", R"({"repo":"a/b/c"})", {}, "参数无效: repo 必须是 owner/repo 格式（恰好*"},
        {"github_release_list", R"({"repo":"-o/r"})", {}, "参数无效: owner 不合法*"},
        {"github_release_list", R"({"repo":"o/.."})", {}, "参数无效: repo 名不合法*"},
        {"github_deploy_key_add", R"({"title":" ","key":"k"})", {}, "参数无效: title 和 key 不能为空"},
        {"github_branch_protection_set", R"({"branch":"../x"})", {}, "参数无效: branch 名含非法字符*"},
        {"github_collaborator_add", R"({"username":"bob_1"})", {}, "参数无效: username 不合法*"},
        {"github_collaborator_add", R"({"username":"bob","permission":"Push"})", {}, "参数无效: 权限非法: Push"},
        {"github_repository_dispatch", R"({"event_type":" "})", {}, "参数无效: event_type 不能为空"},
        {"github_repo_update", R"({"confirm_public":"o/r"})", {}, "参数无效: 至少提供一个要修改的字段"},
        {"github_repo_update", R"({"private":false,"confirm_public":"O/R"})", {}, "参数无效: confirm_public（O/R）*"},
        {"github_ref_get",
         R"({"ref":"a","new_ref":"b"})",
         {},
         "参数无效: github_ref_get 入参解析失败: duplicate field `git_ref`"},
        {"github_ref_delete", R"({"ref":"refs/"})", {}, "参数无效: git_ref 含非法字符*"},
        {"github_ref_create", R"({"ref":"main","sha":"1"})", {}, "参数无效: ref 必须指明类型*"},
        {"github_ref_create", R"({"ref":"tags/a b","sha":"1"})", {}, "参数无效: ref 含非法字符*"},
        {"github_ref_create", R"({"ref":"heads/","sha":"1"})", {}, "参数无效: ref 缺少名字部分*"},
        {"github_repo_secret_set", R"({"secret_name":"GITHUB_X","value":""})", {}, "参数无效: secret_name 不合法*"},
    });
}

TEST_F(GitHubRepository, ChangesAccessAndSettings) {
    check({
        {"github_deploy_key_add",
         R"({"title":" CI ","key":"ssh-ed25519 A\n"})",
         {{"POST /repos/o/r/keys", {201}, R"({"title":"CI","key":"ssh-ed25519 A","read_only":true})"}},
         "✓ 部署公钥已添加\n  o/r\n  标题:  CI  只读: true",
         "POST {server}/repos/o/r/keys (Bearer ***) title= CI "},
        {"github_branch_protection_set",
         R"({"branch":" main "})",
         {{"PUT /repos/o/r/branches/main/protection",
           {},
           R"({"required_status_checks":null,"enforce_admins":true,"required_pull_request_reviews":null,"restrictions":null})"}},
         "✓ 分支保护已设置\n  o/r 分支 main\n  enforce_admins=true 审批数=0 status_checks=[]"},
        {"github_branch_protection_set",
         R"({"branch":"b","required_approving_review_count":2,"required_status_checks":["ci","lint"]})",
         {{"PUT /repos/o/r/branches/b/protection",
           {},
           R"({"required_status_checks":{"strict":true,"contexts":["ci","lint"]},"enforce_admins":true,)"
           R"("required_pull_request_reviews":{"required_approving_review_count":2},"restrictions":null})"}},
         "✓ 分支保护已设置\n  o/r 分支 b\n  enforce_admins=true 审批数=2 status_checks=[\"ci\", \"lint\"]"},
        {"github_collaborator_add",
         R"({"username":"bob"})",
         {{"PUT /repos/o/r/collaborators/bob", {201}, R"({"permission":"push"})"}},
         "✓ 已发送邀请\n  o/r\n  用户: bob 权限: push"},
        {"github_collaborator_add",
         R"({"username":"bob","permission":"admin"})",
         {{"PUT /repos/o/r/collaborators/bob", {204}, R"({"permission":"admin"})"}},
         "✓ 已是协作者（权限已更新）*"},
        {"github_repository_dispatch",
         R"({"event_type":"go","client_payload":{"a":1}})",
         {{"POST /repos/o/r/dispatches", {204}, R"({"event_type":"go","client_payload":{"a":1}})"}},
         "✓ 已发送 repository_dispatch\n  o/r\n  event_type: go"},
        {"github_repo_update",
         R"({"has_wiki":false,"private":false,"confirm_public":"o/r","description":""})",
         {{"PATCH /repos/o/r", {}, R"({"description":"","private":false,"has_wiki":false})"}},
         "✓ 仓库设置已更新\n  o/r\n  改动字段: {\"description\":\"\",\"private\":false,\"has_wiki\":false}"},
    });
    const auto request = server.last_request();
    EXPECT_EQ(request.header("authorization"), "Bearer ghp_t0ken_of_the_test");
    EXPECT_EQ(request.header("accept"), "application/vnd.github+json");
    EXPECT_EQ(request.header("x-github-api-version"), "2022-11-28");
    EXPECT_EQ(request.header("user-agent"), "tavik-mcp");
}

TEST_F(GitHubRepository, ReadsCreatesAndDeletesRefs) {
    check({
        {"github_ref_get",
         R"({"git_ref":" refs/refs/heads/main "})",
         {{"GET /repos/o/r/git/ref/heads/main", {200, R"({"object":{"sha":"abc"}})"}}},
         "o/r\n  ref: refs/heads/main\n  type: ?\n  sha: abc"},
        {"github_ref_create",
         R"({"git_ref":"tags/v1","sha":"abc"})",
         {{"POST /repos/o/r/git/refs", {201}, R"({"ref":"refs/tags/v1","sha":"abc"})"}},
         "✓ ref 已创建\n  o/r\n  refs/tags/v1 -> abc"},
        {"github_ref_delete",
         R"({"ref":"tags/v1"})",
         {{"DELETE /repos/o/r/git/refs/tags/v1", {204}}},
         "✓ ref 已删除\n  o/r\n  refs/tags/v1"},
        {"github_ref_delete",
         R"({"ref":"tags/v1"})",
         {{"DELETE /repos/o/r/git/refs/tags/v1", {404, std::string(201, 'x')}}},
         "能力执行失败: GitHub API 返回 404 Not Found: " + std::string(200, 'x') + "…（ref 不存在会 422/404）"},
        {"github_ref_delete", R"({"ref":"tags/."})", {}, "参数无效: 请求路径不能含 . 或 .. 路径段*"},
        {"github_ref_get",
         R"({"ref":"a"})",
         {{"GET /repos/o/r/git/ref/a", {200, "<html>"}}},
         "能力执行失败: 响应非 JSON: *"},
    });
}

class GitHubSecrets : public GitHubTest {
protected:
    GitHubSecrets() {
        usual_args["secret_name"] = " KEY ";
        server.on("GET", "*", Reply::json({{"key_id", "7"}, {"key", python_output(opener, {})}}));
        server.on("PUT", "/repos/o/r/actions/secrets/KEY", Reply{201});
    }

    std::string stored() const {
        return python_output(opener, {*string_at(server.last_request().json(), "encrypted_value")});
    }

    static constexpr const char* opener = "tests/forges/github/sealed_box.py";
};

TEST_F(GitHubSecrets, OnlyTheRepositoryCanOpenThem) {
    add_credential("signing", CredentialKind::Custom, "from the vault");
    const auto output = must(call("github_repo_secret_set", {{"value_credential_name", "signing"}, {"value", "no"}}));
    EXPECT_EQ(stored(), "from the vault");
    EXPECT_EQ(output.text, "✓ Actions secret 已新建\n  仓库: o/r\n  secret: KEY\n  值来源: 凭据 signing（AI 不可见）");
    EXPECT_THAT(output.credential_names, testing::ElementsAre("hub", "signing"));
    EXPECT_THAT(*output.summary, testing::EndsWith("key_id=7 encrypted_value=<sealed 84 chars>"));

    must(call("github_repo_secret_set", {{"value_from_file", home.write("app.key", "密钥\n").native()}}));
    EXPECT_EQ(stored(), "密钥\n");
    must(call("github_repo_secret_set", {{"value_credential_name", ""}, {"value_from_file", " "}, {"value", ""}}));
    EXPECT_EQ(stored(), "");
}

TEST_F(GitHubSecrets, AGivenValueStaysOutOfThePromptAndTheAuditLog) {
    TestGate agent;
    agent.install(github_tools(github));
    usual_args["value"] = "typed-by-the-agent";
    must(agent.call("github_repo_secret_set", usual_args));
    EXPECT_EQ(stored(), "typed-by-the-agent");
    const auto row = dump_record(agent.audit_rows().back());
    EXPECT_THAT(row, HasSubstr("●●●●●●●●"));
    EXPECT_THAT(row, Not(HasSubstr("typed-by")));
}

TEST_F(GitHubSecrets, NeedAUsableValueAndKey) {
    const auto from = [](const fs::path& path) { return dump_json({{"value_from_file", path.native()}}); };
    const auto* key = "GET /repos/o/r/actions/secrets/public-key";
    const auto* tool = "github_repo_secret_set";
    check({
        {tool, "{}", {}, "参数无效: 必须提供 value_credential_name*"},
        {tool, from(home / "none"), {}, "参数无效: 读取密钥文件失败*"},
        {tool, from(home.path()), {}, "参数无效: value_from_file 不是常规文件*"},
        {tool, from(home.write("large", std::string(65537, 'x'))), {}, "参数无效: 密钥文件过大（65537 字节*"},
        {tool, from(home.write("binary", "\xff")), {}, "参数无效: 密钥文件不是有效 UTF-8 文本*"},
        {tool, R"({"value":"v"})", {{key, {403, "no"}}}, "能力执行失败: 取仓库公钥失败 403 Forbidden: no"},
        {tool, R"({"value":"v"})", {{key, {200, "{}"}}}, "能力执行失败: 公钥响应缺 key_id"},
        {tool,
         R"({"value":"v"})",
         {{key, {200, R"({"key_id":"1","key":"AAAA"})"}}},
         "加密失败: 公钥长度应为 32 字节，实际 3"},
    });
}

TEST_F(GitHubSecrets, AreListedByName) {
    const auto* list = "GET /repos/o/r/actions/secrets?per_page=100";
    check({
        {"github_repo_secret_list",
         "{}",
         {{list, {200, R"({"secrets":[{"name":"TAURI_SIGNING_PRIVATE_KEY","updated_at":"t"}]})"}}},
         "o/r 共 1 个 Actions secret：\n  TAURI_SIGNING_PRIVATE_KEY (updated=t)"},
        {"github_repo_secret_list",
         "{}",
         {{list, {200, "{}"}}},
         "o/r 共 0 个 Actions secret：\n  （没有配置 secret）\n  提示：未发现 *"},
    });
}

}  // namespace
}  // namespace tavik::test
