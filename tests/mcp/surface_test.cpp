/*
 * Checks what a client sees of the tool catalogue and the prompts: the shortened tool list, the
 * search over the rest, the unwrapping of an indirect call and the filling in of prompt texts. The
 * tests build small catalogues by name and compare the names, or the exact text, that come back.
 * No server or vault takes part, so each call depends on its arguments alone.
 */
#include "base/text.h"
#include "mcp/tool_search.h"
#include "mcp_protocol/prompts.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mcp;
using testing::HasSubstr;
using Names = std::vector<std::string>;

// Gives each tool the same description and an empty schema, so that tests using it can differ by
// name alone.
Tools tools_named(const Names& names) {
    Tools tools;
    for (const auto& name : names) tools.push_back({.name = name, .description = "-", .input_schema = Json::object()});
    return tools;
}

std::string names_in(const Json& list) {
    Names names;
    for (const auto& item : elements(list)) names.push_back(*string_at(item, "name"));
    return join(names, " ");
}

TEST(LeanSurface, ListsTheMostUsedToolsOrElseTheUsualOnes) {
    const auto tools =
        tools_named({"a", "git_push", "github_billing_actions", "github_job_logs", "i", "j", "workspace_push"});
    const std::string meta = " tavik_search tavik_describe tavik_invoke";
    EXPECT_EQ(names_in(lean_tool_list(tools, Names{"a"})), "a git_push github_job_logs workspace_push" + meta);
    // A failed usage lookup still yields a list: the usual tools stand in for the ranking.
    EXPECT_EQ(names_in(lean_tool_list(tools, database_error("gone"))), "git_push workspace_push" + meta);

    // The ranking may name things that are not in the catalogue, such as b to h, and these are
    // left out. tavik_invoke is ranked too, yet appears once, among the meta tools at the end.
    const auto ranked = lean_tool_list(tools, Names{"workspace_push", "github_billing_actions", "tavik_invoke", "a",
                                                    "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    EXPECT_EQ(names_in(ranked), "a github_job_logs i" + meta);
    // Index 3 is the first meta tool, after the three listed ones. Seven tools less three listed
    // leaves the four it mentions.
    EXPECT_THAT(*string_at(ranked[3], "description"), HasSubstr("另有 4 个"));
}

TEST(ToolSearch, RanksByNameAndLetsPlatformsOnlyBreakTies) {
    const auto tools =
        tools_named({"git_push", "gitlab_release_list", "github_release_list", "github_runs_list", "git_push_all"});
    // A platform word orders equal matches without excluding others: "gitlab" puts the GitLab
    // release tool first and keeps the GitHub one. Alone it selects by platform, but next to a
    // word that matches nothing it finds nothing. A limit of 0 still lets the exact name through.
    const std::pair<Json, std::string> cases[] = {
        {{{"query", "帮我推送"}}, "git_push git_push_all"},
        {{{"query", "gitlab，发版"}}, "gitlab_release_list github_release_list"},
        {{{"query", "GitHub"}}, "git_push git_push_all github_release_list github_runs_list"},
        {{{"query", " GitHub_Runs_List "}, {"limit", 0}}, "github_runs_list"},
        {{{"query", "github nothing"}}, ""},
    };
    for (const auto& [arguments, names] : cases) {
        EXPECT_EQ(names_in(member(*answer_search(tools, arguments).structured_content, "matches")), names)
            << dump_json(arguments);
    }
    EXPECT_EQ(answer_search(tools_named({"b", "a"}), nullptr).content[0].text, "共 2 个能力：a, b");
}

TEST(ToolSearch, ShowsHitsBrieflyWithTheBestOnesSchema) {
    auto tools = tools_named({"x_drop", "y_drop"});
    tools[0].description =
        "⚠️ [需要桌面端确认] 删掉 —— 调用此工具会触发桌面弹窗，请稍候";
    tools[0].require_confirm = true;
    tools[0].annotations = {.destructive_hint = true};
    // One character over the 160 that are shown, so the text is cut and gets an ellipsis.
    tools[1].description = std::string(161, 'd');
    EXPECT_EQ(answer_search(tools, {{"query", "_drop "}}).content[0].text,
              "匹配 2 个，显示前 2 个（用 tavik_describe 看参数，tavik_invoke 调用）：\n"
              "- x_drop [破坏性·需确认] 删掉\n- y_drop [改动] " +
                  std::string(160, 'd') +
                  "…\n\n"
                  "第 1 条 x_drop 的完整参数（inputSchema）：{}");
}

TEST(MetaInvoke, TakesOnlyARealToolWithNamedArguments) {
    EXPECT_EQ(to_json(must(unwrap_invoke({{"name", " a "}}))), json(R"({"name": "a", "arguments": {}})"));
    EXPECT_THAT(failure_of(unwrap_invoke({{"name", 1}})), HasSubstr("缺少 name"));
    // A meta tool as the target is refused, so an invocation cannot wrap another one.
    EXPECT_THAT(failure_of(unwrap_invoke({{"name", "tavik_invoke"}})), HasSubstr("不能调用元工具"));
    EXPECT_THAT(failure_of(unwrap_invoke(json(R"({"name": "a", "arguments": [1]})"))), HasSubstr("必须是对象"));
}

TEST(Prompts, FillInWhatWasGivenAndDefaultTheRest) {
    const auto text = [](const char* params) {
        return *as_string((*get_prompt(json(params)))["messages"][0]["content"]["text"]);
    };
    // The braces in the repo value stay as they are: inserted text is not searched for
    // placeholders again, or the title would end up inside it. A blank title and a body that is
    // not a string both count as not given.
    EXPECT_THAT(text(R"({"name": "gh-issue", "arguments": {"repo": " {title} ", "title": "  ", "body": 1}})"),
                testing::StartsWith("请在 GitHub 仓库「 {title} 」提一个 issue：\n- 标题：<未填>\n- 正文：（无"));
    EXPECT_THAT(text(R"({"name": "my-repos"})"), HasSubstr("最近更新时间。\n凭据由"));
    EXPECT_THAT(text(R"({"name": "r2-ls", "arguments": {"bucket": "b"}})"), HasSubstr("bucket「b」"));
    EXPECT_EQ(get_prompt({{"name", "GH-ISSUE"}}).error().message, "未知 prompt: GH-ISSUE");
}

}  // namespace
}  // namespace tavik::test
