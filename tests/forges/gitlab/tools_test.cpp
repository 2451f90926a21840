#include "forges/gitlab/tools.h"

#include "base/encoding.h"
#include "forges/test_forge.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;

/// The request line for something below the project of `usual_args`.
std::string to_project(std::string_view method, std::string_view rest = "") {
    return fmt::format("{} /api/v4/projects/grp%2Fsub%2Fapp{}", method, rest);
}

std::string repeated(std::string_view text, size_t count) {
    std::string all;
    while (count-- > 0) all += text;
    return all;
}

class GitLabTools : public testing::Test, public TestForge {
protected:
    GitLabTools() {
        addresses.gitlab = server.tls_url();
        add_credential("lab", CredentialKind::GitlabToken, "glpat-secret");
        add_tools(gitlab_tools(forges));
        usual_args = {{"credential_name", "lab"}, {"project", "grp/sub/app"}};
    }

    int64_t uses() const { return must(vault->rows.named("lab")).use_count; }
};

TEST_F(GitLabTools, FindTheInstanceInTheArgumentThenTheCredential) {
    add_credential("own", CredentialKind::GitlabToken,
                   dump_json({{"token", "own-token"}, {"base_url", " " + server.tls_url("/own/api/v4/")}}));
    const auto with_base = [](const std::string& base) {
        return dump_json({{"credential_name", "own"}, {"base_url", base}});
    };
    const Reply nobody{200, "{}"};
    check({
        {"gitlab_user_info", with_base(" "), {{"GET /own/api/v4/user", nobody}}, "GitLab 账号：@? ()*"},
        {"gitlab_user_info",
         with_base(server.tls_url("/other//")),
         {{"GET /other/api/v4/user", nobody}},
         "GitLab*",
         "GET {server}/other/api/v4/user (PRIVATE-TOKEN: ***)"},
    });
    EXPECT_EQ(server.last_request().header("private-token"), "own-token");
    EXPECT_EQ(server.last_request().header("user-agent"), "tavik-mcp");
    EXPECT_EQ(server.last_request().header("authorization"), std::nullopt);
}

TEST_F(GitLabTools, SendNothingThatCouldReachAnotherResource) {
    add_credential("hub", CredentialKind::GithubToken, "ghp_secret");
    usual_args.update({{"file_path", "a"}, {"branch", "main"}, {"commit_message", "m"}});
    const std::array<const char*, 3> refusals[] = {
        {"gitlab_user_info", R"({"credential_name":"hub"})", "github_token，GitLab 工具只接受 gitlab_token"},
        {"gitlab_user_info", R"({"base_url":" http://lab.test"})", "（禁止明文 http）：http://lab.test"},
        {"gitlab_file_delete", R"({"base_url":"https://127.0.0.1/api/v4/projects/1#"})", "base_url 不能含 ? 或 #"},
        {"gitlab_file_delete", R"({"base_url":"https://127.0.0.1/api/v4/projects/1?"})", "base_url 不能含 ? 或 #"},
        {"gitlab_repo_get", R"({"project":" "})", "project 不能为空"},
        {"gitlab_repo_get", R"({"project":"42"})", "project 必须含命名空间，如 owner/repo：42"},
        {"gitlab_repo_get", R"({"project":"a/"})", "project 段含非法字符：（"},
        {"gitlab_repo_get", R"({"project":"a/b?c"})", "project 段含非法字符：b?c（"},
        {"gitlab_repo_get", R"({"project":"a/.."})", "project 不能含 . 或 .."},
        {"gitlab_release_delete", R"({"tag_name":".."})", "tag_name 不能含 . 或 .."},
        {"gitlab_release_get", R"({"tag_name":""})", "tag_name 不能为空"},
        {"gitlab_file_delete", R"({"file_path":"a/../.."})", "file_path 不能含 . 或 .."},
        {"gitlab_tags_list", R"({"per_page":-1})", "gitlab_tags_list 入参解析失败: "},
    };
    for (const auto& [tool, args, text] : refusals) {
        const auto output = call(tool, json(args));
        ASSERT_FALSE(output) << args;
        EXPECT_THAT(output.error().text, HasSubstr(text));
    }
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(GitLabTools, CheckChangesBeforeTheyTouchTheCredential) {
    const std::array<const char*, 3> refusals[] = {
        {"gitlab_issue_update", R"({"iid":1})", "至少需提供 title / body / state_event / labels 之一"},
        {"gitlab_issue_update", R"({"iid":1,"state_event":"Close"})", "仅支持 close / reopen，收到: Close"},
        {"gitlab_repo_create", R"({"name":"my app"})", "项目名含非法字符或为空: my app（"},
        {"gitlab_repo_update", R"({"confirm_public":"x"})", "至少需提供 name / description / visibility 之一"},
        {"gitlab_repo_update", R"({"visibility":"Secret"})", "private / internal / public，收到: secret"},
        {"gitlab_repo_update", R"({"visibility":"internal"})", R"(需要额外传 confirm_public="grp/sub/app")"},
        {"gitlab_repo_update", R"({"visibility":"public","confirm_public":"Grp/sub/app"})", "不一致，拒绝公开"},
        {"gitlab_repo_delete", R"({"confirm_name":"grp/sub/app "})", R"(app" confirm_name="grp/sub/app ")"},
    };
    for (const auto& [tool, args, text] : refusals) {
        const auto output = call(tool, json(args));
        ASSERT_FALSE(output) << args;
        EXPECT_THAT(output.error().text, HasSubstr(text));
    }
    EXPECT_EQ(uses(), 0);
}

TEST_F(GitLabTools, SayWhatWentWrong) {
    const auto failing = [](const char* tool, const std::string& request, Reply reply, const std::string& text) {
        return ToolCase{tool, "{}", {{request, std::move(reply)}}, "能力执行失败: " + text};
    };
    const auto tags = to_project("GET", "/repository/tags?per_page=20&page=1");
    check({
        failing("gitlab_tags_list", tags, {401, repeated("错", 201)},
                "GitLab API 401（token 失效或未授权）：" + repeated("错", 200) + "…"),
        failing("gitlab_tags_list", tags, {429, "slow"}, "GitLab API 返回 429 Too Many Requests: slow"),
        failing("gitlab_tags_list", tags, {200, "<html>"}, "GitLab 响应不是 JSON: *"),
        failing("gitlab_tags_list", tags, {200, "{}"}, "GitLab 响应不是数组: {}"),
        failing("gitlab_repo_get", to_project("GET"), {404, "gone"}, "GitLab API 返回 404 Not Found: gone"),
        failing("gitlab_repo_get", to_project("GET"), {502, ""}, "GitLab API 返回 502 Bad Gateway: "),
        failing("gitlab_repo_get", to_project("GET"), Reply{200, R"({"id":1})"}.cut_after(3),
                "GitLab 响应不是合法 JSON: *"),
    });
    server.on("*", "*", Reply::hang_up());
    EXPECT_EQ(call("gitlab_user_info", Json::object()).error().kind, ErrorKind::Http);
}

TEST_F(GitLabTools, ShowTheAccountAndItsProjects) {
    const Reply projects{200,
                         R"([{"path_with_namespace":"g/My-API","visibility":"public","star_count":3,
                              "last_activity_at":"T","description":"CLI"},{"path_with_namespace":"g/web"}])",
                         {{"X-Total", "45"}, {"X-Next-Page", "3"}}};
    check({
        {"gitlab_user_info",
         "{}",
         {{"GET /api/v4/user", {200, R"({"username":"ann","name":"Ann","id":7,"state":"active","email":null})"}}},
         "GitLab 账号：@ann (Ann)\n  id: 7 · state: active · email: (未公开)"},
        {"gitlab_repo_get",
         R"({"project":" grp/sub/app "})",
         {{to_project("GET"), {200, R"({"path_with_namespace":"g/a","visibility":"internal","id":9,"star_count":1,
            "forks_count":2,"open_issues_count":3,"default_branch":"main","last_activity_at":"T","web_url":"U"})"}}},
         "项目 g/a [内]（id=9）\n  描述: (无)\n  ★1 · forks 2 · open_issues 3\n  默认分支: main\n  updated: T\n  url: U"},
        {"gitlab_repo_search",
         R"({"search":"my app","page":2,"sort":"asc","order_by":"name"})",
         {{"GET /api/v4/projects?membership=true&per_page=20&page=2&search=my%20app&order_by=name&sort=asc", projects}},
         "第 2 页 (per_page=20)：本页 2 条 · 共 45 条 · 还有下一页：传 page=3 继续\n"
         "  [公] g/My-API ★3 updated=T —— CLI\n  [私] g/web ★0 updated="},
        {"gitlab_repo_list",
         R"({"owned":true,"visibility":"public","per_page":500,"name_contains":"Api"})",
         {{"GET /api/v4/projects?per_page=100&page=1&owned=true&visibility=public", projects}},
         "第 1 页 (per_page=100)：本页 1 条 · 共 45 条 · 还有下一页：传 page=2 继续\n  [公] g/My-API ★3 updated=T —— CLI"},
        {"gitlab_repo_list",
         R"({"per_page":0,"page":0})",
         {{"GET /api/v4/projects?per_page=1&page=1&membership=true", {200, "[]"}}},
         "（第 1 页 0 个项目）"},
    });
}

TEST_F(GitLabTools, ListRefsAndCommits) {
    const Reply refs{200,
                     R"([{"name":"v1","commit":{"id":"0123456789abcdef"}},{"name":"bare"},7])",
                     {{"X-Total", "abc"}, {"X-Next-Page", "0"}}};
    check({
        {"gitlab_tags_list",
         "{}",
         {{to_project("GET", "/repository/tags?per_page=20&page=1"), refs}},
         "第 1 页 tag：本页 3 条\n  v1 @ 01234567\n  bare\n  ?"},
        {"gitlab_branches_list",
         R"({"page":3})",
         {{to_project("GET", "/repository/branches?per_page=20&page=3"), {200, "[]"}}},
         "（第 3 页 0 条 分支）"},
        {"gitlab_commits_list",
         R"({"ref_name":"release/1.2"})",
         {{to_project("GET", "/repository/commits?per_page=20&page=1&ref_name=release%2F1.2"),
           {200, R"([{"id":"0123456789","title":"Fix","author_name":"Ann","created_at":"T"},{}])"}}},
         "第 1 页：本页 2 条\n  01234567 Fix —— Ann (T)\n  ?  —— ? ()"},
    });
}

TEST_F(GitLabTools, ReadFilesAsText) {
    const auto reading = [](const char* encoding, const std::string& content, const std::string& answer) {
        const Json file = {{"file_path", "f"}, {"size", 5}, {"encoding", encoding}, {"content", content}};
        return ToolCase{"gitlab_file_get",
                        R"({"file_path":"docs/a b.md"})",
                        {{to_project("GET", "/repository/files/docs%2Fa%20b.md?ref=HEAD"), Reply::json(file)}},
                        answer};
    };
    check({
        reading("base64", "aGVs\r\nbG8=\n", "文件 f（5 字节）\n---\nhello"),
        reading("text", "aGVs", "文件 f（5 字节）\n---\naGVs"),
        reading("base64", base64_encode("\x89PNG"), "文件 f（5 字节）是二进制内容，无法显示为文本"),
        reading("base64", "aGVsbG8", "文件 f base64 解码失败: Invalid padding"),
        reading("base64", base64_encode(repeated("é", 4001)), "文件 f（5 字节）\n---\n" + repeated("é", 4000) + "…"),
    });
}

TEST_F(GitLabTools, CreateReplaceAndDeleteFiles) {
    usual_args.update({{"file_path", "a/b"}, {"content", "héllo"}, {"commit_message", "m"}, {"branch", "x&y"}});
    const std::string file = "/repository/files/a%2Fb";
    const auto probe = to_project("GET", file + "?ref=x%26y");
    const std::string body = R"({"branch":"x&y","content":"aMOpbGxv","encoding":"base64","commit_message":"m"})";
    check({
        {"gitlab_file_put",
         "{}",
         {{probe, {404}}, {to_project("POST", file), {201}, body}},
         "✓ GitLab 文件已创建\n  grp/sub/app : a/b @ x&y"},
        {"gitlab_file_put",
         "{}",
         {{probe, {200}}, {to_project("PUT", file), {200}, body}},
         "✓ GitLab 文件已更新\n  grp/sub/app : a/b @ x&y",
         "PUT {server}/api/v4/projects/grp%2Fsub%2Fapp/repository/files/a%2Fb (PRIVATE-TOKEN: ***)"},
        {"gitlab_file_put",
         "{}",
         {{probe, {500}}, {to_project("POST", file), {400, "exists"}, body}},
         "能力执行失败: GitLab API 返回 400 Bad Request: exists"},
        {"gitlab_file_delete",
         "{}",
         {{to_project("DELETE", file), {204}, R"({"branch":"x&y","commit_message":"m"})"}},
         "✓ GitLab 文件已删除\n  grp/sub/app : a/b @ x&y"},
    });
}

TEST_F(GitLabTools, WorkOnIssues) {
    check({
        {"gitlab_issues_list",
         R"({"state":"all&x=1","labels":"P0,backend"})",
         {{to_project("GET", "/issues?per_page=20&page=1&state=all%26x%3D1&labels=P0%2Cbackend"),
           {200, R"([{"iid":4,"state":"opened","title":"Bug","updated_at":"T"},{}])"}}},
         "第 1 页：本页 2 条\n  #4 [opened] Bug (updated=T)\n  #0 [?] ? (updated=)"},
        {"gitlab_issue_create",
         R"({"title":"t","body":"b","labels":"a,b"})",
         {{to_project("POST", "/issues"),
           {201, R"({"iid":5,"web_url":"U"})"},
           R"({"title":"t","description":"b","labels":"a,b"})"}},
         "✓ GitLab issue 创建成功\n  grp/sub/app #5\n  URL: U"},
        {"gitlab_issue_comment",
         R"({"iid":5,"body":"hi"})",
         {{to_project("POST", "/issues/5/notes"), {201}, R"({"body":"hi"})"}},
         "✓ GitLab 评论已添加\n  grp/sub/app #5"},
        {"gitlab_issue_update",
         R"({"iid":5,"labels":"","state_event":"close","body":"b"})",
         {{to_project("PUT", "/issues/5"), {200}, R"({"description":"b","state_event":"close","labels":""})"}},
         "✓ GitLab issue 已更新\n  grp/sub/app #5"},
    });
}

TEST_F(GitLabTools, WorkOnMergeRequests) {
    check({
        {"gitlab_pulls_list",
         R"({"state":"merged"})",
         {{to_project("GET", "/merge_requests?per_page=20&page=1&state=merged"),
           {200, R"([{"iid":2,"state":"merged","title":"T","author":{"username":"ann"},"source_branch":"a",
                      "target_branch":"b"}])"}}},
         "第 1 页 MR：本页 1 条\n  !2 [merged] T by ann (a→b)"},
        {"gitlab_pr_create",
         R"({"source_branch":"a","target_branch":"b","title":"t","body":"d"})",
         {{to_project("POST", "/merge_requests"),
           {201, R"({"iid":3,"web_url":"U"})"},
           R"({"source_branch":"a","target_branch":"b","title":"t","description":"d"})"}},
         "✓ GitLab MR 创建成功\n  grp/sub/app !3（a→b）\n  URL: U"},
        {"gitlab_pr_merge",
         R"({"iid":3,"squash":false,"merge_commit_message":"m"})",
         {{to_project("PUT", "/merge_requests/3/merge"), {200}, R"({"squash":false,"merge_commit_message":"m"})"}},
         "✓ GitLab MR 已合并\n  grp/sub/app !3"},
        {"gitlab_pr_merge",
         R"({"iid":3})",
         {{to_project("PUT", "/merge_requests/3/merge"), {405, "no"}, "{}"}},
         "能力执行失败: GitLab API 返回 405 Method Not Allowed: no"},
    });
}

TEST_F(GitLabTools, WorkOnReleases) {
    usual_args["tag_name"] = "rel/1";
    check({
        {"gitlab_release_list",
         "{}",
         {{to_project("GET", "/releases?per_page=20&page=1"),
           {200, R"([{"tag_name":"v1","name":"One","created_at":"T"}])"}}},
         "第 1 页 release：本页 1 条\n  v1 One (created=T)"},
        {"gitlab_release_get",
         "{}",
         {{to_project("GET", "/releases/rel%2F1"), {200, R"({"tag_name":"rel/1","author":{"username":"ann"},
            "created_at":"C","released_at":"R","assets":{"count":4},"description":"notes"})"}}},
         "release tag=rel/1\n  标题: (无标题)\n  作者: @ann · created: C · released: R · 附件 4 个\n  正文:\nnotes"},
        {"gitlab_release_create",
         R"({"ref":"main"})",
         {{to_project("POST", "/releases"),
           {201, R"({"_links":{"self":"U"}})"},
           R"({"tag_name":"rel/1","name":"rel/1","description":"","ref":"main"})"}},
         "✓ GitLab release 创建成功\n  grp/sub/app · tag=rel/1\n  URL: U"},
        {"gitlab_release_delete",
         "{}",
         {{to_project("DELETE", "/releases/rel%2F1"), {200}}},
         "✓ GitLab release 已删除\n  grp/sub/app · tag=rel/1\n  注意：tag 本身仍保留"},
    });
}

TEST_F(GitLabTools, AdministerProjects) {
    check({
        {"gitlab_repo_create",
         R"({"name":"my-app_v2.0","visibility":"public"})",
         {{"POST /api/v4/projects",
           {201, R"({"path_with_namespace":"ann/my-app_v2.0"})"},
           R"({"name":"my-app_v2.0","description":"","visibility":"private"})"}},
         "✓ GitLab 私有项目创建成功\n  路径: ann/my-app_v2.0\n  URL: (unknown)"},
        {"gitlab_repo_update",
         R"({"visibility":" Public ","confirm_public":"grp/sub/app","description":""})",
         {{to_project("PUT"), {200, R"({"web_url":"U"})"}, R"({"description":"","visibility":"public"})"}},
         "✓ GitLab 项目已更新\n  grp/sub/app\n  URL: U"},
        {"gitlab_repo_delete",
         R"({"confirm_name":"grp/sub/app"})",
         {{to_project("DELETE"), {202}}},
         "💀 GitLab 项目删除已受理\n  grp/sub/app\n  此操作不可撤销（部分实例为延迟删除/进回收站）"},
    });
}

}  // namespace
}  // namespace tavik::test
