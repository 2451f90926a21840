#include "forges/hosting/tools.h"

#include "base/encoding.h"
#include "forges/test_forge.h"

namespace tavik::test {
namespace {

const std::string invalid = AppError{ErrorKind::InvalidInput, ""}.message();
const std::string failed = AppError{ErrorKind::ExecutorFailed, ""}.message();

/// The credentials are named for their forges; calls go to GitHub's "o/r" unless they say otherwise. GitHub's requests
/// are held against its published description of its interface.
class HostingTools : public testing::Test, public TestForge {
protected:
    HostingTools() {
        add_credential("hub", CredentialKind::GithubToken, "H");
        add_credential("ee", CredentialKind::GiteeToken, "E");
        add_credential("code", CredentialKind::GitcodeToken, "C");
        add_credential("other", CredentialKind::Custom, "O");
        add_tools(hosting_tools(frame));
        usual_args = {{"credential_name", "hub"}, {"repo", "o/r"}};
    }

    void TearDown() override { EXPECT_EQ(github_misfits(server.requests()), ""); }

    std::optional<std::string> sent_header(std::string_view name) { return server.last_request().header(name); }

    const forges::Hosting frame{forges, vault->rows};
};

TEST_F(HostingTools, ListOnePageAndSayHowToGoOn) {
    check({
        {"git_tags_list",
         R"({"per_page":500,"page":2})",
         {{"GET /repos/o/r/tags?per_page=100&page=2",
           {200,
            R"([{"name":"v1","commit":{"sha":"0123456789"}},{}])",
            {{"Link", R"(<x>; rel="next")"}, {"X-Total-Count", "57"}}}}},
         "第 2 页 tag：本页 2 条 · 共 57 条 · 还有下一页：传 page=3 继续\n  v1 @ 01234567\n  ?",
         "GET {server}/repos/o/r/tags?per_page=100&page=2 (Bearer ***)"},
        {"git_branches_list",
         R"({"credential_name":"ee","per_page":0})",
         {{"GET /gitee/repos/o/r/branches?per_page=1&page=1&access_token=E", {200, "[]"}}},
         "（第 1 页 0 条 分支）",
         "GET {server}/gitee/repos/o/r/branches?per_page=1&page=1&access_token=***"},
        {"git_commits_list",
         R"({"credential_name":"code","sha":"a/b"})",
         {{"GET /gitcode/repos/o/r/commits?per_page=30&page=1&sha=a%2Fb",
           {200, R"([{"sha":"abcdef0123","commit":{"message":"one\ntwo","author":{"name":"A"}}}])"}}},
         "第 1 页：本页 1 条\n  abcdef01 one —— A ()"},
        {"git_pulls_list",
         R"({"credential_name":"code","state":"all&x=1"})",
         {{"GET /gitcode/repos/o/r/pulls?state=all%26x%3D1&per_page=30&page=1",
           {200, R"([{"number":7,"state":"open","title":"T","user":{"login":"u"}}])"}}},
         "第 1 页：本页 1 条\n  #7 [open] T by u"},
        {"git_issues_list",
         R"({"credential_name":"ee","repo":null,"labels":"a,b"})",
         {{"GET /gitee/user/issues?filter=all&state=open&per_page=30&page=1&labels=a%2Cb&access_token=E",
           {200, R"([{"number":"I8A","state":"open","title":"T","updated_at":"d"}])", {{"total_count", "1"}}}}},
         "第 1 页：本页 1 条 · 共 1 条\n  #I8A [open] T (updated=d)"},
        {"git_issues_list",
         R"({"credential_name":"code","state":"a#"})",
         {{"GET /gitcode/repos/o/r/issues?state=a%23&per_page=30&page=1", {200, "[]"}}},
         "（第 1 页 0 条 issue）"},
        {"git_repo_search",
         R"({"q":"a in:name","sort":""})",
         {{"GET /search/repositories?q=a%20in%3Aname&per_page=30&page=1",
           {200,
            R"({"total_count":9,"items":[{"full_name":"o/a","stargazers":3,"pushed_at":"p","description":"D"}]})"}}},
         "第 1 页 (per_page=30)：本页 1 条 · 共 9 条\n  [公] o/a ★3 updated=p —— D"},
        {"git_repo_list",
         R"({"name_contains":"API","type":"owner"})",
         {{"GET /user/repos?per_page=30&page=1&sort=updated&type=owner",
           {200, R"([{"full_name":"o/my-api","private":true},{"full_name":"o/web"}])"}}},
         "第 1 页 (per_page=30)：本页 1 条\n  [私] o/my-api ★0 updated="},
        {"gitcode_release_list",
         R"({"credential_name":"code"})",
         {{"GET /gitcode/repos/o/r/releases?per_page=30&page=1",
           {200, R"([{"id":4,"tag_name":"v1","name":"N","draft":true,"prerelease":true,"created_at":"d"}])"}}},
         "第 1 页 release：本页 1 条\n  id=4 v1 N [草稿] [预发布] (created=d)"},
        {"gitee_release_list",
         R"({"credential_name":"ee","page":3})",
         {{"GET /gitee/repos/o/r/releases?per_page=30&page=3&access_token=E", {200, "[]"}}},
         "（第 3 页 0 个 release）"},
    });
}

TEST_F(HostingTools, DescribeOneThing) {
    check({
        {"git_repo_get",
         "{}",
         {{"GET /repos/o/r", {200, R"({"full_name":"o/r","forks":2,"open_issues_count":5})"}}},
         "仓库 o/r [公]\n  描述: (无)\n  ★0 · forks 2 · open_issues 5\n  默认分支: ? · 主语言: (未知)\n  updated: \n  url: "},
        {"git_user_info",
         "{}",
         {{"GET /user", {200, R"({"login":"me","followers":2})"}},
          {"GET /rate_limit", {200, R"({"resources":{"core":{"remaining":1,"limit":60}}})"}}},
         "GitHub 账号:\n  login: me\n  name: (无)\n  email: (未公开)\n  public_repos: 0\n  followers: 2\n  html_url: \n"
         "  rate_limit (core): 1/60",
         "GET {server}/user (Bearer ***)"},
        {"git_user_info", "{}", {{"GET /user", {200, "{}"}}, {"GET /rate_limit", {500}}}, "GitHub 账号:*"},
        {"gitee_release_get",
         R"({"credential_name":"ee","id":4})",
         {{"GET /gitee/repos/o/r/releases/4?access_token=E", {200, R"({"id":4,"tag_name":"v1","assets":[{}]})"}}},
         "release id=4 · tag=v1 \n  标题: (无标题)\n  作者: ? · created:  · 附件 1 个\n  正文:\n(无正文)"},
        {"gitcode_release_get",
         R"({"credential_name":"code","id":4})",
         {{"GET /gitcode/repos/o/r/releases/4", {200, R"({"draft":true,"prerelease":true})"}}},
         "release id=0 · tag=? [草稿][预发布]\n*"},
    });
}

TEST_F(HostingTools, ReadAndWriteFiles) {
    const std::string longest(65'536, 'x');
    const auto file = [](std::string_view content, std::string_view encoding = "base64") {
        return std::vector<Exchange>{
            {"GET /repos/o/r/contents/a", Reply::json({{"content", content}, {"encoding", encoding}})}};
    };
    const std::string head = "文件 a · 0 B · sha=?\n";
    usual_args.update({{"path", " a "}, {"message", "m"}, {"content", "hi"}});
    check({
        {"git_file_get", "{}", file("aG\nk=\n"), head + "────────\nhi"},
        {"git_file_get", "{}", file(base64_encode(longest + "y")),
         head + "────────\n" + longest + "…\n（内容过长，仅显示前 65536 字符）"},
        {"git_file_get", "{}", file(""), head + "（该文件未返回内联内容*"},
        {"git_file_get", "{}", file("raw", "none"), head + "（未知编码 none，原样返回）\nraw"},
        {"git_file_get", "{}", file("!"), failed + "文件内容 base64 解码失败: *"},
        {"git_file_get",
         R"({"credential_name":"ee","path":"my docs/","ref":"v1"})",
         {{"GET /gitee/repos/o/r/contents/my%20docs/?ref=v1&access_token=E",
           {200, R"([{"name":"d","type":"dir"},{"size":3}])"}}},
         "目录 my docs/ 共 2 项：\n  📁 d (dir, 0 B)\n  📄 ? (?, 3 B)"},
        {"git_file_put",
         R"({"sha":""})",
         {{"PUT /repos/o/r/contents/a",
           {201, R"({"content":{"sha":"b"},"commit":{"sha":"0123456789"}})"},
           R"({"message":"m","content":"aGk="})"}},
         "✓ GitHub 文件已创建\n  o/r · a\n  new blob sha=b · commit=01234567"},
        {"git_file_put",
         R"({"credential_name":"ee"})",
         {{"POST /gitee/repos/o/r/contents/a", {201}, R"({"message":"m","content":"aGk=","access_token":"E"})"}},
         "✓ Gitee 文件已创建\n  o/r · a\n  new blob sha=?",
         "POST {server}/gitee/repos/o/r/contents/a (access_token=***)"},
        {"git_file_put",
         R"({"credential_name":"code","sha":"s","branch":"b"})",
         {{"PUT /gitcode/repos/o/r/contents/a", {}, R"({"message":"m","content":"aGk=","branch":"b","sha":"s"})"}},
         "✓ GitCode 文件已更新*"},
        {"git_file_delete",
         R"({"sha":"s"})",
         {{"DELETE /repos/o/r/contents/a", {200, R"({"commit":{"sha":"c"}})"}, R"({"message":"m","sha":"s"})"}},
         "✓ GitHub 文件已删除\n  o/r · a\n  commit=c"},
    });
}

TEST_F(HostingTools, CreateChangeAndDeleteRepositories) {
    check({
        {"git_repo_create",
         R"({"name":"n","private":false})",
         {{"POST /user/repos",
           {201, R"({"html_url":"u"})"},
           R"({"name":"n","description":"","private":true,"auto_init":false})"}},
         "✓ GitHub 私有仓库创建成功\n  URL: u\n  名称: n",
         "POST {server}/user/repos (token ***)"},
    });
    EXPECT_EQ(sent_header("Authorization"), "token H");
    check({
        {"git_repo_update",
         R"({"homepage":""})",
         {{"PATCH /repos/o/r", {}, R"({"homepage":""})"}},
         "✓ GitHub 仓库已更新\n  o/r"},
        {"git_repo_update",
         R"({"credential_name":"ee","private":false,"confirm_public":"o/r"})",
         {{"GET /gitee/repos/o/r?access_token=E", {200, R"({"name":"R"})"}},
          {"PATCH /gitee/repos/o/r", {400, "空仓库"}, R"({"name":"R","private":false,"access_token":"E"})"}},
         failed + "Gitee API 返回 400 Bad Request: 空仓库\n↳ Gitee 不允许把空仓库设为公开*"},
        {"git_repo_update",
         R"({"credential_name":"ee"})",
         {{"GET /gitee/repos/o/r?access_token=E", {200, "{}"}}},
         failed + "Gitee 仓库信息里没有 name 字段"},
        {"git_repo_delete",
         R"({"credential_name":"ee","confirm_name":"o/r"})",
         {{"DELETE /gitee/repos/o/r?access_token=E", {204}}},
         "✓ Gitee 仓库已永久删除\n  o/r\n*",
         "DELETE {server}/gitee/repos/o/r?access_token=*** (access_token=***)"},
        {"git_repo_delete",
         R"({"confirm_name":"o/r"})",
         {{"DELETE /repos/o/r", {403, "no"}}},
         failed + "GitHub API 返回 403 Forbidden: no\n  ↳ 删仓库要求 token 含 delete_repo scope*"},
        {"gitee_repo_clear",
         R"({"credential_name":"ee"})",
         {{"PUT /gitee/repos/o/r/clear", {204}, R"({"access_token":"E"})"}},
         "✓ Gitee 仓库已清空*",
         "PUT {server}/gitee/repos/o/r/clear"},
        {"gitee_repo_clear",
         R"({"credential_name":"ee"})",
         {{"PUT /gitee/repos/o/r/clear", {404, "x"}, R"({"access_token":"E"})"}},
         failed + "Gitee 清空仓库 API 返回 404 Not Found: x"},
    });
}

TEST_F(HostingTools, WriteIssuesPullRequestsAndReleasesAsEachForgeWantsThem) {
    check({
        {"git_issue_create",
         R"({"title":"T"})",
         {{"POST /repos/o/r/issues", {201, R"({"number":3,"html_url":"u"})"}, R"({"title":"T","body":""})"}},
         "✓ GitHub issue 创建成功\n  仓库: o/r\n  编号: #3\n  URL: u",
         R"(POST {server}/repos/o/r/issues (Bearer ***) title="T")"},
        {"git_issue_create",
         R"({"credential_name":"code","title":"T","labels":["a","b"]})",
         {{"POST /gitcode/repos/o/issues", {201, "<"}, R"({"title":"T","body":"","repo":"r","labels":"a,b"})"}},
         failed + "GitCode 响应不是 JSON: *"},
        {"git_issue_update",
         R"({"credential_name":"ee","number":" I8A ","state":"closed"})",
         {{"PATCH /gitee/repos/o/issues/I8A", {200, "<"}, R"({"repo":"r","state":"closed","access_token":"E"})"}},
         "✓ Gitee issue 已更新\n  o/r · #I8A\n  当前状态: ?"},
        {"git_issue_update",
         R"({"number":3,"labels":[]})",
         {{"PATCH /repos/o/r/issues/3", {}, R"({"labels":[]})"}},
         "✓ GitHub issue 已更新*"},
        {"git_issue_comment",
         R"({"number":3,"body":"b"})",
         {{"POST /repos/o/r/issues/3/comments", {201, "{}"}, R"({"body":"b"})"}},
         "✓ GitHub 评论已发布\n  仓库: o/r\n  issue: #3\n  URL: (unknown)"},
        {"git_pr_create",
         R"({"title":"T","head":"h","base":"b"})",
         {{"POST /repos/o/r/pulls", {201, R"({"number":"7"})"}, R"({"title":"T","head":"h","base":"b","body":""})"}},
         "✓ GitHub PR 创建成功\n  o/r · #7\n  h → b\n  URL: (unknown)"},
        {"git_pr_merge",
         R"({"credential_name":"ee","number":7})",
         {{"PUT /gitee/repos/o/r/pulls/7/merge", {}, R"({"mergeMethod":"merge","access_token":"E"})"}},
         "✓ Gitee PR #7 合并完成\n  o/r · 方式=merge\n  merged=true · 已合并"},
        {"git_pr_merge",
         R"({"number":7,"merge_method":"squash"})",
         {{"PUT /repos/o/r/pulls/7/merge",
           {200, R"({"merged":false,"message":"conflict"})"},
           R"({"merge_method":"squash"})"}},
         "⚠ GitHub PR #7 未合并\n  o/r · 方式=squash\n  merged=false · conflict"},
        {"git_release_create",
         R"({"tag_name":"v1"})",
         {{"POST /repos/o/r/releases",
           {201, R"({"id":4,"html_url":"u"})"},
           R"({"tag_name":"v1","name":"v1","body":"","prerelease":false,"draft":false})"}},
         "✓ GitHub release 创建成功\n  o/r · tag=v1\n  id: 4  URL: u"},
        {"git_release_create",
         R"({"credential_name":"code","tag_name":"v1"})",
         {{"POST /gitcode/repos/o/r/releases",
           {201, "{}"},
           R"({"tag_name":"v1","name":"v1","body":"","prerelease":false,"target_commitish":"master"})"}},
         "✓ GitCode release 创建成功*"},
        {"git_release_delete",
         R"({"release_id":4})",
         {{"DELETE /repos/o/r/releases/4", {204}}},
         "✓ GitHub release 已删除\n  o/r · release_id=4\n  注意：tag 本身仍保留"},
    });
}

// Each forge's dialect has its own headers for a read, a complete write and a request whose answer the tool reads, and
// its own place for the token.
TEST_F(HostingTools, SendEachForgeTheRequestsOfItsOwnDialect) {
    const std::string accept = "Accept: application/vnd.github+json\n";
    const std::string hub = accept + "Authorization: Bearer H\n";
    const std::string code = "Authorization: Bearer C\n";
    const std::string json_type = "Content-Type: application/json;charset=UTF-8\n";
    const std::string agent = "User-Agent: tavik-mcp\n";
    const std::string version = "X-GitHub-Api-Version: 2022-11-28\n";
    const auto hub_write = hub + json_type + agent + version;
    const auto code_write = code + json_type + agent;
    const auto file = Reply::json({{"content", ""}});
    usual_args.update({{"path", "a"}, {"message", "m"}, {"content", "hi"}, {"title", "T"}, {"labels", {"x", "y"}}});
    const auto on = [](const char* credential, std::string more = "") {
        return fmt::format(R"({{"credential_name":"{}"{}}})", credential, more);
    };
    check({
        {"git_issue_create",
         on("ee"),
         {{"POST /gitee/repos/o/issues",
           {201, "{}"},
           R"({"title":"T","body":"","repo":"r","access_token":"E","labels":"x,y"})",
           json_type}},
         "✓ Gitee issue 创建成功*"},
        {"git_issue_create",
         on("hub"),
         {{"POST /repos/o/r/issues",
           {201, "{}"},
           R"({"title":"T","body":"","labels":["x","y"]})",
           hub + "Content-Type: application/json\n" + agent + version}},
         "✓ GitHub issue 创建成功*"},
        {"git_issue_create",
         on("code"),
         {{"POST /gitcode/repos/o/issues",
           {201, "{}"},
           R"({"title":"T","body":"","repo":"r","labels":"x,y"})",
           code + json_type}},
         "✓ GitCode issue 创建成功*"},
        {"git_issue_update",
         on("ee", R"(,"number":3,"state":"closed")"),
         {{"PATCH /gitee/repos/o/issues/3",
           {},
           R"({"repo":"r","state":"closed","title":"T","labels":"x,y","access_token":"E"})",
           json_type}},
         "✓ Gitee issue 已更新*"},
        {"git_issue_update",
         on("hub", R"(,"number":3)"),
         {{"PATCH /repos/o/r/issues/3", {}, R"({"title":"T","labels":["x","y"]})", hub_write}},
         "✓ GitHub issue 已更新*"},
        {"git_issue_update",
         on("code", R"(,"number":3)"),
         {{"PATCH /gitcode/repos/o/issues/3", {}, R"({"repo":"r","title":"T","labels":"x,y"})", code_write}},
         "✓ GitCode issue 已更新*"},
        {"git_issue_comment",
         on("ee", R"(,"number":3,"body":"b")"),
         {{"POST /gitee/repos/o/r/issues/3/comments", {201, "{}"}, R"({"body":"b","access_token":"E"})", json_type}},
         "✓ Gitee 评论已发布*"},
        {"git_issue_comment",
         on("code", R"(,"number":3,"body":"b")"),
         {{"POST /gitcode/repos/o/r/issues/3/comments", {201, "{}"}, R"({"body":"b"})", code + json_type}},
         "✓ GitCode 评论已发布*"},
        {"git_file_get", on("ee"), {{"GET /gitee/repos/o/r/contents/a?access_token=E", file, "", agent}}, "文件 a*"},
        {"git_file_get", on("hub"), {{"GET /repos/o/r/contents/a", file, "", hub + agent + version}}, "文件 a*"},
        {"git_file_get", on("code"), {{"GET /gitcode/repos/o/r/contents/a", file, "", code + agent}}, "文件 a*"},
        {"git_file_put",
         on("ee"),
         {{"POST /gitee/repos/o/r/contents/a",
           {201},
           R"({"message":"m","content":"aGk=","access_token":"E"})",
           json_type}},
         "✓ Gitee 文件已创建*"},
        {"git_file_put",
         on("hub"),
         {{"PUT /repos/o/r/contents/a", {201}, R"({"message":"m","content":"aGk="})", hub_write}},
         "✓ GitHub 文件已创建*"},
        {"git_file_put",
         on("code", R"(,"sha":"s")"),
         {{"PUT /gitcode/repos/o/r/contents/a", {}, R"({"message":"m","content":"aGk=","sha":"s"})", code_write}},
         "✓ GitCode 文件已更新*"},
        {"git_file_delete",
         on("ee", R"(,"sha":"s")"),
         {{"DELETE /gitee/repos/o/r/contents/a", {}, R"({"message":"m","sha":"s","access_token":"E"})", json_type}},
         "✓ Gitee 文件已删除*"},
        {"git_file_delete",
         on("hub", R"(,"sha":"s")"),
         {{"DELETE /repos/o/r/contents/a", {}, R"({"message":"m","sha":"s"})", hub_write}},
         "✓ GitHub 文件已删除*"},
        {"git_file_delete",
         on("code", R"(,"sha":"s")"),
         {{"DELETE /gitcode/repos/o/r/contents/a", {}, R"({"message":"m","sha":"s"})", code_write}},
         "✓ GitCode 文件已删除*"},
    });
}

// The prompt names the forge after the `platform` argument, so no call may go to another one.
TEST_F(HostingTools, GoToTheForgeThatTheCallNamesOrNowhere) {
    check({
        {"git_repo_delete",
         R"({"platform":"gitee","confirm_name":"o/r"})",
         {},
         invalid + "git_repo_delete: platform 传的是「gitee」，但凭据「hub」是 github 的 token。*"},
        {"git_repo_get", R"({"platform":"GitLab"})", {}, invalid + "git_repo_get: platform「GitLab」无效*"},
        {"git_repo_get", R"({"credential_name":"other"})", {}, invalid + "git_repo_get: 未传 platform*"},
        {"git_repo_get",
         R"({"credential_name":"other","platform":" GitCode "})",
         {{"GET /gitcode/repos/o/r", {200, "{}"}}},
         "仓库 *"},
    });
    EXPECT_EQ(sent_header("Authorization"), "Bearer O");

    server.on("GET", "*", Reply::json(Json::object()));
    must(call("git_repo_get", Json::object()));
    EXPECT_EQ(sent_header("X-GitHub-Api-Version"), "2022-11-28");
    must(call("git_repo_get", {{"credential_name", "ee"}}));
    EXPECT_EQ(sent_header("Authorization"), std::nullopt);
}

TEST_F(HostingTools, RefuseBadArgumentsBeforeTheCredentialIsUsed) {
    check({
        {"gitee_repo_clear", R"({"repo":"o/.."})", {}, invalid + "repo 必须是 owner/repo 格式，收到: o/.."},
        {"git_tags_list", R"({"repo":"./r"})", {}, invalid + "repo 必须是 owner/repo 格式*"},
        {"git_repo_get", R"({"repo":"a/b/c"})", {}, invalid + "repo 段含非法字符: b/c*"},
        {"git_issues_list", R"({"repo":null})", {}, invalid + "git_issues_list: GitHub 必须指定 repo*"},
        {"git_file_get", R"({"path":"a/../b"})", {}, invalid + "path 不能含 .. 路径段"},
        {"git_file_get", R"({"path":"."})", {}, invalid + "path 不能含 . 或 ..*"},
        {"git_file_get", R"({"path":"a?b"})", {}, invalid + "path 不能含 ? 或 #"},
        {"git_repo_create", "{}", {}, invalid + "能力 git_repo_create 入参解析失败: *"},
        {"git_repo_create", R"({"name":"a b"})", {}, invalid + "仓库名含非法字符*"},
        {"git_repo_update", R"({"private":false})", {}, invalid + "*"},
        {"git_repo_delete", R"({"confirm_name":"o/R"})", {}, invalid + "confirm_name 必须与 repo 完全一致*"},
        {"git_issue_update",
         R"({"number":"../1"})",
         {},
         invalid + "git_issue_update 入参解析失败: issue number 只能是*"},
        {"git_issue_update",
         R"({"number":true})",
         {},
         invalid + "git_issue_update 入参解析失败: issue number 必须是数字或字符串，收到 true"},
    });
    EXPECT_EQ(must(vault->rows.named("hub")).use_count, 0);
}

TEST_F(HostingTools, ExplainWhatWentWrong) {
    const auto tags = [](Reply reply, std::string text) {
        return ToolCase{"git_tags_list", "{}", {{"GET /repos/o/r/tags?per_page=30&page=1", reply}}, failed + text};
    };
    check({
        tags({403, "", {{"X-RateLimit-Remaining", "0"}}},
             "GitHub API 限流（rate limit 用尽）：请稍后重试或更换 token / 检查配额。"),
        tags({403, "no", {{"X-RateLimit-Remaining", "12"}}}, "GitHub API 返回 403 Forbidden: no"),
        tags({502, std::string(301, 'x')}, "GitHub API 返回 502 Bad Gateway: " + std::string(300, 'x') + "…"),
        tags({200, "<html>"}, "GitHub 响应不是 JSON: *"),
        tags({200, "{}"}, "GitHub 响应不是数组也不含 items: {}"),
    });
}

}  // namespace
}  // namespace tavik::test
