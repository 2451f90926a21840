#include "maintenance/maintained_vault.h"

namespace tavik::test {
namespace {

struct LiveTest : testing::Test, MaintainedVault {
    /// "ok: " or "failed: ", then the summary.
    std::string trying(std::string_view kind, std::string_view value, Json edited_id = nullptr) {
        auto outcome =
            call("vault_test_credential_draft", {{"kind", kind}, {"value", value}, {"credentialId", edited_id}});
        return (outcome["ok"] == true ? "ok: " : "failed: ") + *as_string(outcome["summary"]);
    }
    void answer(Reply reply) { server.on("GET", "/*", std::move(reply)); }
};

TEST_F(LiveTest, EachForgeIsAskedInItsOwnWay) {
    answer(Reply::json({{"login", "octo"}, {"username", "tanuki"}}));
    EXPECT_EQ(trying("github_token", "t1"), "ok: GitHub 登录有效 · 账号 octo");
    EXPECT_EQ(server.last_request().header("authorization"), "Bearer t1");
    EXPECT_EQ(trying("gitee_token", "t2&x"), "ok: Gitee 登录有效 · 账号 octo");
    EXPECT_EQ(server.last_request().header("authorization"), std::nullopt);
    EXPECT_EQ(trying("gitlab_token", "t3"),
              fmt::format("ok: GitLab 登录有效（{}）· 账号 tanuki", server.url("/gitlab")));
    EXPECT_EQ(server.last_request().header("private-token"), "t3");
    answer(Reply::json({{"login", 7}, {"name", "coder"}}));
    EXPECT_EQ(trying("gitcode_token", "t4"), "ok: GitCode 登录有效 · 账号 coder");
    EXPECT_THAT(server.request_lines(), ElementsAre("GET /github/user", "GET /gitee/user?access_token=t2%26x",
                                                    "GET /gitlab/api/v4/user", "GET /gitcode/user"));
}

TEST_F(LiveTest, WhateverGoesWrongIsAnOutcomeWithoutTheToken) {
    const std::pair<Reply, const char*> cases[] = {
        {Reply{.status = 401, .body = "never sent"}.stalled_after(1), "failed: Gitee API 返回 401（token 可能已失效）"},
        {Reply{.body = "<html>"}, "failed: 测试失败: HTTP 请求失败: "},
        {Reply::hang_up(), "failed: 测试失败: HTTP 请求失败: "},
        {Reply::json(Json::object()), "ok: Gitee 登录有效 · 账号 (未知)"},
    };
    for (const auto& [reply, summary] : cases) {
        answer(reply);
        EXPECT_THAT(trying("gitee_token", "the-token"), AllOf(StartsWith(summary), Not(HasSubstr("the-token"))));
    }
    server.on("GET", "/*", [&](const ReceivedRequest&) {
        clock.advance(120ms);
        return Reply{.status = 500};
    });
    EXPECT_EQ(call("vault_test_credential_draft", {{"kind", "github_token"}, {"value", "t"}}),
              json(R"({"ok": false, "summary": "GitHub API 返回 500（token 可能已失效）", "latency_ms": 120})"));
}

TEST_F(LiveTest, SomeAnswersNeedNoRequest) {
    EXPECT_THAT(trying("custom", ""), StartsWith("failed: 该类型暂不支持自动测试"));
    EXPECT_THAT(
        trying("http_auth",
               R"({"fields": [{"name": "key", "value": "v"}], "inject": [{"in": "bearer", "value": "{{key}}"}]})"),
        StartsWith("ok: 配置有效：1 个字段，注入方式 Bearer"));
    EXPECT_THAT(trying("http_auth", "{"), StartsWith("failed: 测试失败: 参数无效: "));
    EXPECT_EQ(trying("maven_central", R"({"portal_username": "u", "portal_password": " "})"),
              "failed: 缺少 portal_username 或 portal_password");
    EXPECT_THAT(trying("cargo_registry", "{"), StartsWith("failed: 参数无效: 不是合法的 cargo_registry"));

    const auto id = must(vault->credentials.create({.name = "old",
                                                    .kind = CredentialKind::GithubToken,
                                                    .value = Secret("t"),
                                                    .expires_at = clock.unix_seconds()}))
                        .id;
    EXPECT_EQ(call("vault_test_credential", {{"id", id}})["summary"], "凭据已过期，请先轮换");
    EXPECT_THAT(failure("vault_test_credential", {{"id", "gone"}}), StartsWith("NOT_FOUND"));
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(LiveTest, ThePortalVouchesForATokenOnlyWhenItHasLookedAtIt) {
    const std::pair<int, const char*> cases[] = {
        {404, "ok: Central Portal 鉴权有效（探测返回 404）· 账号 u · 命名空间 dev.example"},
        {401, "failed: Central Portal 返回 401：user token 失效或已轮换"},
        {429, "failed: Central Portal 返回 429：暂时无法判定，请稍后重试"},
        {503, "failed: Central Portal 返回 503：暂时无法判定，请稍后重试"},
    };
    for (const auto& [status, summary] : cases) {
        answer({.status = status});
        EXPECT_EQ(
            trying("maven_central", R"({"namespace": "dev.example", "portal_username": "u", "portal_password": "p"})"),
            summary);
    }
    EXPECT_EQ(server.last_request().header("authorization"), "Bearer dTpw");
}

TEST_F(LiveTest, CratesIoIsUnderstoodByItsWords) {
    const std::pair<Reply, std::string> cases[] = {
        {{403, "This action can ONLY be performed on the crates.io website"},
         "ok: token 有效（crates.io 已认出这把 token） · 允许发布：a、b"},
        {{403, "authentication failed"}, "failed: token 无效、已吊销或已过期 —— 去 crates.io 重建"},
        {{500, std::string(1000, 'x')}, "failed: 无法判定（HTTP 500）：" + std::string(200, 'x') + "…"},
    };
    for (const auto& [reply, summary] : cases) {
        answer(reply);
        EXPECT_EQ(trying("cargo_registry", R"({"token": " cio1 ", "allowed_crates": ["a", "b"]})"), summary);
    }
    EXPECT_EQ(server.last_request().header("authorization"), "cio1");
    answer({});
    EXPECT_THAT(trying("cargo_registry", R"({"token": "t", "registry": "other"})"),
                StartsWith("ok: token 有效；保存前还需处理："));
}

TEST_F(LiveTest, ADraftBorrowsBlankSecretsOnlyFromItsOwnKind) {
    answer(Reply::json(Json::object()));
    const auto draft = dump_json({{"token", ""}, {"base_url", " " + server.url("/own/")}});
    trying("gitlab_token", draft, add_credential("lab", CredentialKind::GitlabToken, "stored-token").id);
    EXPECT_EQ(server.last_request().path, "/own/api/v4/user");
    EXPECT_EQ(server.last_request().header("private-token"), "stored-token");

    trying("gitlab_token", draft, add_credential("hub", CredentialKind::GithubToken, "other-token").id);
    EXPECT_THAT(*server.last_request().header("private-token"), Not(HasSubstr("other-token")));
}

TEST_F(LiveTest, TheAccountFollowsTheLoginWhereThatIsSafe) {
    using enum CredentialKind;
    answer(Reply::json({{"login", " Alice-Dev "}}));
    const std::tuple<CredentialKind, const char*, const char*> cases[] = {
        {GithubToken, "me@example.com", "Alice-Dev"},
        {GithubToken, "alice-dev", "alice-dev"},
        {GiteeToken, " ", "Alice-Dev"},
        {GiteeToken, "alice", "Alice-Dev"},
        {GiteeToken, "me@example.com", "me@example.com"},
    };
    for (int number = 0; const auto& [kind, before, after] : cases) {
        const auto name = fmt::format("token_{}", ++number);
        const auto id =
            must(vault->credentials.create({.name = name, .kind = kind, .value = Secret("t"), .account = before})).id;
        call("vault_test_credential", {{"id", id}});
        EXPECT_EQ(credential(name).account, after) << before;
        EXPECT_EQ(credential(name).use_count, 0);
    }
}

TEST_F(LiveTest, CorrectingTheAccountUndoesNothingThatHappenedMeanwhile) {
    const auto id = add_credential("token", CredentialKind::GithubToken, "ghp_kept").id;
    server.on("GET", "/*", [&](const ReceivedRequest&) {
        must(vault->credentials.update(id, {.remark = "edited"}));
        must(vault->rotation.rotate());
        return Reply::json({{"login", "octo"}});
    });
    call("vault_test_credential", {{"id", id}});
    EXPECT_EQ(credential("token").account, "octo");
    EXPECT_EQ(credential("token").remark, "edited");
    EXPECT_EQ(stored_value("token"), "ghp_kept");
}

}  // namespace
}  // namespace tavik::test
