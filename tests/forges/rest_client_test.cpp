/*
 * Drives the REST client through a small "probe" tool, then tests the helpers for paths, queries,
 * repository names and paging directly. The `Rest` fixture registers the tool and its credential.
 * Its tests hand `check` the replies that the server plays and the requests, answers and summaries
 * that must come of them. The other tests need no server.
 */
#include "forges/api_path.h"
#include "forges/owner_repo.h"
#include "forges/paging.h"
#include "forges/test_forge.h"

namespace tavik::test {
namespace {

using namespace forges;
using testing::StartsWith;

struct ProbeArgs {
    std::string path = "/things";
    std::optional<Json> body;
    // Cast to `TokenPlace` in `probe`. By the cases below, 0 sends an Authorization header, 2 a
    // PRIVATE-TOKEN header, and 3 an `access_token` in the query of a GET or in the JSON body of a
    // POST.
    int place = 0;
};
TAVIK_RECORD(ProbeArgs, (path, defaulted), body, (place, defaulted))

Result<gate::ToolOutput> probe(Forges& forges, gate::ExecContext& call, const ProbeArgs& args) {
    // The 5 bounds how much of a forge's error text is quoted, in characters and not bytes: "who?"
    // stays whole, while the six characters of "慢一点慢一点" become five and "…".
    const Dialect dialect{"Forge", TokenPlace(args.place), {{"User-Agent", "tavik-mcp"}}, 5, "不是 JSON"};
    auto client = TRY(forges.connect(call, "forge", forges.addresses.github, dialect));
    // Only this branch needs the reply to be JSON. The POST below answers "sent" even to an empty
    // 204 or to a reply cut off halfway.
    if (!args.body) return client.answer(dump_json(TRY(client.get(args.path))));
    // The hint ends the message of a POST that failed; failures of the GET above carry none.
    TRY(client.send({.method = "POST", .path = args.path, .body = args.body, .hint = "（提示）"}));
    return client.answer_with_body("sent");
}

class Rest : public testing::Test, public TestForge {
protected:
    Rest() {
        // The "&" shows where the token gets encoded: it must become %26 in a query, yet stay as
        // it is in a header or a JSON body.
        add_credential("forge", CredentialKind::Custom, "t0ken&more");
        add_tools({{.name = "probe", .run = gate::with_args(forges, probe)}});
    }
};

TEST_F(Rest, PutsTheTokenWhereTheForgeWantsItAndNeverInTheSummary) {
    check({{"probe", "{}", {{"GET /things", {200, "[1]"}}}, "[1]", "GET {server}/things (Bearer ***)"}});
    EXPECT_EQ(server.last_request().header("authorization"), "Bearer t0ken&more");
    check(
        {{"probe", R"({"place":2})", {{"GET /things", {200, "1"}}}, "1", "GET {server}/things (PRIVATE-TOKEN: ***)"}});
    EXPECT_EQ(server.last_request().header("private-token"), "t0ken&more");
    // In a body the token is added beside the caller's own fields, and the summary shows the body
    // without it.
    check({
        {"probe", R"({"place":3})", {{"GET /things?access_token=t0ken%26more", {200, "1"}}}, "1"},
        {"probe",
         R"({"place":3,"body":{"a":1}})",
         {{"POST /things", {204}, R"({"a":1,"access_token":"t0ken&more"})"}},
         "sent",
         R"(POST {server}/things (access_token=***) body={"a":1})"},
    });
    EXPECT_EQ(server.last_request().header("authorization"), std::nullopt);
    EXPECT_EQ(server.last_request().header("content-type"), "application/json");
}

// The second server listens at another address, so the redirect leaves the origin. The GET follows
// it and gets its "1", but the token header must stay behind.
TEST_F(Rest, KeepsTheTokenFromAnotherOrigin) {
    HttpServer elsewhere;
    elsewhere.on("GET", "/", Reply{200, "1"});
    check({{"probe", R"({"place":2})", {{"GET /things", Reply::redirect(elsewhere.url("/"))}}, "1"}});
    EXPECT_EQ(elsewhere.last_request().header("private-token"), std::nullopt);
}

// A closing "*" leaves open the wording that follows. A redirected POST is reported as a 302 and
// not followed, and a byte that isn't UTF-8 is quoted as U+FFFD. The last case lists no exchange,
// so the path must be refused before anything is sent, even with its dot written as %2E.
TEST_F(Rest, ExplainsEveryWayToFail) {
    check({
        {"probe", "{}", {{"GET /things", Reply::hang_up()}}, "HTTP 请求失败: *"},
        {"probe", "{}", {{"GET /things", {401, "who?"}}}, "能力执行失败: Forge API 返回 401 Unauthorized: who?"},
        // Masked before it is cut, since the start of a secret would be masked no more.
        {"probe",
         "{}",
         {{"GET /things", {401, "t0ken&more"}}},
         "能力执行失败: Forge API 返回 401 Unauthorized: ●●●●●…"},
        {"probe",
         "{}",
         {{"GET /things", {429, "慢一点慢一点"}}},
         "能力执行失败: Forge API 返回 429 Too Many Requests: 慢一点慢一…"},
        {"probe",
         R"({"body":1})",
         {{"POST /things", {502, "\xff"}, "1"}},
         "能力执行失败: Forge API 返回 502 Bad Gateway: \uFFFD（提示）"},
        {"probe", "{}", {{"GET /things", {200, "<html>"}}}, "能力执行失败: 不是 JSON: *"},
        {"probe", "{}", {{"GET /things", Reply{200, "1234"}.cut_after(2)}}, "能力执行失败: 不是 JSON: *"},
        {"probe", R"({"body":1})", {{"POST /things", Reply{201, "1234"}.cut_after(2), "1"}}, "sent"},
        {"probe",
         R"({"body":1})",
         {{"POST /things", Reply::redirect("/login"), "1"}},
         "能力执行失败: Forge API 返回 302 Found: moved（提示）"},
        {"probe", R"({"path":"/things/%2E./x"})", {}, "参数无效: 请求路径不能含 . 或 .. 路径段: /things/%2E./x"},
    });
}

TEST(ApiPath, EncodesTextAndRefusesDotSegments) {
    // `path_segment` encodes the slash, since the text must stay one segment; `path_segments`
    // keeps slashes as separators.
    EXPECT_EQ(path_segment("tag", "v1/版 ?#"), "v1%2F%E7%89%88%20%3F%23");
    EXPECT_EQ(path_segments("path", ".github/a b..c"), ".github/a%20b..c");
    for (const auto* text : {"", ".", "..", "a/../b", "a/."}) EXPECT_FALSE(path_segment("tag", text)) << text;
    // Empty and missing values drop out with their names, but a lone space is kept as %20. The
    // encoded "&" keeps the value of `b` from adding a parameter `c`.
    EXPECT_EQ(with_query("/x", {{"a", ""}, {"b", "1&c=2"}, {"d", std::nullopt}, {"e", " "}}), "/x?b=1%26c%3D2&e=%20");
}

TEST(OwnerRepo, TheForgesShareOneReaderAndGitHubsToolsHoldItToGitHubsRules) {
    const auto any_forge = [](std::string_view text) {
        const auto repo = parse_owner_repo(text, RepoRule::AnyForge);
        return repo ? repo->full() : repo.error().text;
    };
    const auto github = [](std::string_view text) {
        const auto repo = parse_owner_repo(text, RepoRule::GitHub);
        return repo ? repo->full() : repo.error().text;
    };
    EXPECT_EQ(any_forge("octo/hello.world"), "octo/hello.world");
    EXPECT_EQ(any_forge("-a/.x"), "-a/.x");
    for (const auto* text : {"octo", "/x", "x/", "a/..", "./x"})
        EXPECT_EQ(any_forge(text), fmt::format("repo 必须是 owner/repo 格式，收到: {}", text));
    // The first slash splits the text, so the name is "b/c" and fails for its character; the
    // GitHub rule instead refuses a second slash as a wrong format.
    EXPECT_EQ(any_forge("a/b/c"), "repo 段含非法字符: b/c（仅允许字母数字 + ._-）");
    EXPECT_EQ(any_forge(" octo/x"), "repo 段含非法字符:  octo（仅允许字母数字 + ._-）");

    // Outer spaces are trimmed under the GitHub rule only; above, the same leading space is an
    // illegal character.
    EXPECT_EQ(github(" octo/x "), "octo/x");
    EXPECT_EQ(github("octo"), "repo 必须是 owner/repo 格式，收到: octo");
    EXPECT_EQ(github("o/r/x"), "repo 必须是 owner/repo 格式（恰好一个斜杠且两段非空），收到: o/r/x");
    for (const auto& owner : {std::string("-a"), std::string("a_b"), std::string(40, 'a')})
        EXPECT_THAT(github(owner + "/x"), StartsWith("owner 不合法")) << owner;
    for (const auto& name : {std::string(".."), std::string("a b"), std::string(101, 'r')})
        EXPECT_THAT(github("o/" + name), StartsWith("repo 名不合法")) << name;
    // The longest parts that pass, 39 and 100 characters; the loops above refuse 40 and 101.
    EXPECT_EQ(github(std::string(39, 'a') + "/" + std::string(100, 'r')),
              std::string(39, 'a') + "/" + std::string(100, 'r'));
}

TEST(Paging, StaysInBoundsAndPointsAtTheNextPage) {
    // Without values, the page size is 20 and the page 1. Below, 500 is lowered to 100 and page 0
    // raised to 1, and a path that already has a query is continued with "&".
    EXPECT_EQ(on_page(Paging::of({}, {}), "/x"), "/x?per_page=20&page=1");
    EXPECT_EQ(on_page(Paging::of(500, 0), "/x?y=1"), "/x?y=1&per_page=100&page=1");
    EXPECT_EQ(page_summary_text(3, Paging::of(3, 2), {.total = 45, .has_next = true}),
              "本页 3 条 · 共 45 条 · 还有下一页：传 page=3 继续");
}

}  // namespace
}  // namespace tavik::test
