/*
 * Lists, creates, updates and comments on issues through four tools. The forges differ in where
 * issues live, how labels are written and what an issue number looks like, and small helpers hold
 * these differences so that the handlers read nearly alike. Each handler checks its arguments and
 * builds what it can before it connects, then sends and words the result. Creating and commenting
 * need the answer for a URL, while an update is reported as done even if its answer can't be
 * parsed.
 */
#include "base/encoding.h"
#include "base/text.h"
#include "forges/hosting/groups.h"
#include "forges/hosting/schemas.h"

namespace tavik::forges::hosting {
namespace {

using Labels = std::vector<std::string>;

// Doesn't derive from RepoArgs, because the repository is optional here; that is why
// `credential_name` is declared again.
struct ListIssuesArgs : PageArgs {
    std::string credential_name;
    std::optional<std::string> repo;
    std::optional<std::string> state;
    // One string with commas, passed on as a filter. Creating and updating take a list instead.
    std::optional<std::string> labels;
    std::optional<std::string> assignee;
    std::optional<std::string> creator;
    std::optional<std::string> since;
    std::optional<std::string> sort;
    std::optional<std::string> direction;
};
TAVIK_RECORD(ListIssuesArgs, credential_name, repo, state, per_page, page, labels, assignee, creator, since, sort,
             direction)

struct IssueCreateArgs : RepoArgs {
    std::string title;
    std::optional<std::string> body;
    std::optional<Labels> labels;
};
TAVIK_RECORD(IssueCreateArgs, credential_name, repo, title, body, labels)

struct IssueUpdateArgs : RepoArgs {
    // Kept as raw JSON because callers may send 42 as well as "I8ABCD"; issue_number turns both
    // into text.
    Json number;
    std::optional<std::string> state;
    std::optional<std::string> title;
    std::optional<std::string> body;
    // Absent leaves the labels alone, while an empty list is sent and so asks for them to be
    // replaced by none.
    std::optional<Labels> labels;
};
TAVIK_RECORD(IssueUpdateArgs, credential_name, repo, number, state, title, body, labels)

struct IssueCommentArgs : RepoArgs {
    Json number;
    std::string body;
};
TAVIK_RECORD(IssueCommentArgs, credential_name, repo, number, body)

Result<std::string> parse_issue_number(const Json& value) {
    // Rules out null, booleans, arrays and objects first, since the conversion below would
    // otherwise turn them into text such as "true", which passes the character check.
    if (!value.is_number() && !value.is_string()) {
        return invalid_input("issue number 必须是数字或字符串，收到 {}", dump_json(value));
    }
    // A string is taken without its quotes and anything else as its JSON text, so 42 gives "42"
    // and " I8ABCD " gives "I8ABCD".
    const std::string text(trim(as_string(value).value_or(dump_json(value))));
    // Has to come before the character check, because all_of is true for an empty text.
    if (text.empty()) return invalid_input("issue number 不能为空");
    // The text becomes a path segment, so nothing but ASCII letters and digits may pass. This also
    // refuses -3 and 1.5, whose sign and point are neither.
    if (std::ranges::all_of(text, is_ascii_alnum)) return text;
    return invalid_input("issue number 只能是字母与数字（GitHub 如 42，Gitee/GitCode 如 I8ABCD），收到 {}",
                         debug_quoted(text));
}

Result<std::string> issue_number(const Forge& forge, const Json& value) {
    // Puts the name of the called tool in front of the message, which parse_issue_number doesn't
    // know.
    return TRY_OR(parse_issue_number(value), invalid_input("{} 入参解析失败: {}", forge.call.capability, error.text));
}

Json issue_number_property() {
    // Announces both types, in line with what parse_issue_number accepts.
    return gate::typed(
        Names{"string", "integer"},
        {{"description",
          "issue 编号。GitHub 是数字（如 42）；Gitee / GitCode 可能是字母数字串（如 I8ABCD）。两种形态都接受。"}});
}

Json labels_property(std::string_view description) {
    return gate::typed("array", {{"items", gate::typed("string")}, {"description", description}});
}

/// Gitee and GitCode keep issues below the owner, and take the repository in the body.
std::string issues_path(const Forge& forge, const OwnerRepo& repo) {
    return forge.is_github() ? repo.path("/issues") : fmt::format("/repos/{}/issues", repo.owner);
}

Json labels_on_the_wire(const Forge& forge, const Labels& labels) {
    // For the labels "bug" and "P0" GitHub gets the array ["bug","P0"], the others the single
    // string "bug,P0". An empty list becomes [] or "".
    return forge.is_github() ? to_json(labels) : to_json(join(labels, ","));
}

std::string issue_line(const Json& issue) {
    // The number goes through json_field_text because it may arrive as a number or as a string.
    // Titles are shortened at 80 to keep each issue on a readable line.
    return fmt::format("#{} [{}] {} (updated={})", json_field_text(issue, "number"), text_at(issue, "state"),
                       ellipsize(text_at(issue, "title"), 80), text_at(issue, "updated_at", ""));
}

Result<ToolOutput> list_issues(const Forge& forge, const ListIssuesArgs& args) {
    // Only Gitee has a list that isn't tied to a repository. The check runs before connect, so the
    // credential isn't used for a call that can't succeed.
    if (!args.repo && !forge.is_gitee()) {
        return invalid_input(
            "{}: {} 必须指定 repo（owner/repo 格式）—— 只有 Gitee 支持不带 repo 列「与我相关」的全部 issues。",
            forge.call.capability, forge.label());
    }
    // Both starts must end in "?" or "&", because "state=" is appended directly. Without a
    // repository the result begins "/user/issues?filter=all&state=open".
    const auto start =
        args.repo ? TRY(parse_owner_repo(*args.repo, RepoRule::AnyForge)).path("/issues?") : "/user/issues?filter=all&";
    // The state is joined by hand and therefore encoded here. It is always sent, as "open" if the
    // caller names none, so the result doesn't hang on a forge's own default.
    const auto path = with_query(on_page(args.paging(), start + "state=" + percent_encode(args.state.value_or("open"))),
                                 {{"labels", args.labels},
                                  {"assignee", args.assignee},
                                  {"creator", args.creator},
                                  {"since", args.since},
                                  {"sort", args.sort},
                                  {"direction", args.direction}});
    return TRY(forge.connect(args.credential_name)).list(path, args.paging(), {"", "条 issue", issue_line});
}

Builtin git_issues_list(const Hosting& frame) {
    return {.name = "git_issues_list",
            .description =
                "列出仓库 issues（Gitee / GitHub / GitCode 通用）。支持 labels/assignee/creator/since 等过滤，"
                "state 默认 open。repo 传 owner/repo —— GitHub / GitCode 必填，"
                "Gitee 可省略以列出「与我相关」的全部 issues。",
            .input_schema = multi_platform_schema(
                {{"repo", text_property("仓库 full_name（owner/repo）。GitHub / GitCode **必填**；"
                                        "Gitee 可省略以列出「与我相关」的全部 issues")},
                 {"state", state_property()},
                 {"per_page", per_page_property()},
                 {"page", page_property()},
                 {"labels", text_property("标签过滤（逗号分隔）")},
                 {"assignee", text_property("指派人登录名")},
                 {"creator", text_property("创建者登录名")},
                 {"since", text_property("仅此 ISO8601 时间后更新的（如 2026-01-01T00:00:00Z）")},
                 {"sort", text_property("排序 created/updated/comments")},
                 {"direction", direction_property()}}),
            .read_only = true,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, list_issues)};
}

Result<ToolOutput> create_issue(const Forge& forge, const IssueCreateArgs& args) {
    // Parsed on its own rather than inside the path, because `repo.name` is needed for the body as
    // well.
    const auto repo = TRY(parse_owner_repo(args.repo, RepoRule::AnyForge));
    auto api = TRY(forge.connect(args.credential_name));

    // The text is sent even when it wasn't given, as an empty string.
    Json body = {{"title", args.title}, {"body", args.body.value_or("")}};
    if (!forge.is_github()) body["repo"] = repo.name;
    // Gitee's token goes before the labels; the client fills it in where the key stands.
    if (forge.is_gitee()) body["access_token"] = nullptr;
    const auto labels = args.labels.value_or(Labels());
    // GitHub's body omits the labels when there are none; for the other forges the field is always
    // present, if need be as an empty string.
    if (!forge.is_github() || !labels.empty()) body["labels"] = labels_on_the_wire(forge, labels);

    // Uses post rather than write, since the number and URL shown below come from the answer.
    const auto issue = TRY(api.post(issues_path(forge, repo), body));
    return api.answer(fmt::format("✓ {} issue 创建成功\n  仓库: {}\n  编号: #{}\n  URL: {}", forge.label(), args.repo,
                                  json_field_text(issue, "number"), html_url_or_unknown(issue)),
                      " title=" + debug_quoted(args.title));
}

Builtin git_issue_create(const Hosting& frame) {
    return {.name = "git_issue_create",
            .description =
                "在仓库提一个新 issue（Gitee / GitHub / GitCode 通用）。平台由 credential_name 自动推断，"
                "也可显式传 platform。⚠️ 改动型，需要桌面端确认。",
            .input_schema = multi_platform_schema({{"repo", text_property(repo_in_full)},
                                                   {"title", text_property("issue 标题")},
                                                   {"body", text_property("issue 正文（Markdown）")},
                                                   {"labels", labels_property("标签数组（如 [\"bug\", \"P0\"]）")}},
                                                  {"repo", "title"}),
            .requires_confirm = true,
            .summary = gate::summaries::issue_create,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, create_issue)};
}

Result<ToolOutput> update_issue(const Forge& forge, const IssueUpdateArgs& args) {
    const auto number = TRY(issue_number(forge, args.number));
    const auto repo = TRY(parse_owner_repo(args.repo, RepoRule::AnyForge));
    auto api = TRY(forge.connect(args.credential_name));

    // Starts as an object, not as a default Json, which would be null: on GitHub a call that
    // changes nothing would otherwise send null instead of {}.
    auto body = Json::object();
    if (!forge.is_github()) body["repo"] = repo.name;
    put_given(body, "state", args.state);
    put_given(body, "title", args.title);
    put_given(body, "body", args.body);
    // Tests whether labels were given, not whether there are some. Testing for an empty list, as
    // create_issue does, would make it impossible to clear them.
    if (args.labels) body["labels"] = labels_on_the_wire(forge, *args.labels);

    // The number is appended to the path that issues_path gives, so for the owner "o" Gitee gets
    // "/repos/o/issues/I8ABCD". The text was checked by issue_number and needs no encoding.
    const auto issue = TRY(api.write("PATCH", issues_path(forge, repo) + "/" + number, body));
    // Repeats the number from the arguments, because the answer may be null; the state is the one
    // part read from it.
    return api.answer(fmt::format("✓ {} issue 已更新\n  {} · #{}\n  当前状态: {}", forge.label(), args.repo, number,
                                  text_at(issue, "state")));
}

// Sets no `summary`, unlike git_issue_create, though it too requires confirmation.
Builtin git_issue_update(const Hosting& frame) {
    return {.name = "git_issue_update",
            .description =
                "更新 issue（Gitee / GitHub / GitCode 通用）：state=closed 关闭 / open 重开，或改 title/body/labels。"
                "平台由 credential_name 自动推断。⚠️ 改动型，需要桌面端确认。",
            .input_schema = multi_platform_schema({{"repo", text_property(repo_in_short)},
                                                   {"number", issue_number_property()},
                                                   {"state", text_property("新状态：open / closed（关闭用 closed）")},
                                                   {"title", text_property("新标题（可选）")},
                                                   {"body", text_property("新正文（可选）")},
                                                   {"labels", labels_property("替换标签（可选）")}},
                                                  {"repo", "number"}),
            .requires_confirm = true,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, update_issue)};
}

Result<ToolOutput> comment_on_issue(const Forge& forge, const IssueCommentArgs& args) {
    const auto number = TRY(issue_number(forge, args.number));
    // Comments are posted below the repository on every forge, so this doesn't use issues_path,
    // which leaves the repository out of the path for Gitee and GitCode. For the same reason the
    // body carries no `repo`.
    const auto path =
        TRY(parse_owner_repo(args.repo, RepoRule::AnyForge)).path(fmt::format("/issues/{}/comments", number));
    auto api = TRY(forge.connect(args.credential_name));
    const auto comment = TRY(api.post(path, {{"body", args.body}}));
    return api.answer(fmt::format("✓ {} 评论已发布\n  仓库: {}\n  issue: #{}\n  URL: {}", forge.label(), args.repo,
                                  number, html_url_or_unknown(comment)));
}

Builtin git_issue_comment(const Hosting& frame) {
    return {
        .name = "git_issue_comment",
        .description =
            "在某个 issue 下加一条评论（Gitee / GitHub / GitCode 通用）。⚠️ 改动型，需要桌面端确认。",
        .input_schema = multi_platform_schema({{"repo", text_property(repo_in_full)},
                                               {"number", issue_number_property()},
                                               {"body", text_property("评论正文（Markdown）")}},
                                              {"repo", "number", "body"}),
        .requires_confirm = true,
        .group = gate::tool_groups::remote_git,
        .prepare = platform_check(frame),
        .run = on_any_platform(frame, comment_on_issue)};
}

}  // namespace

std::vector<Builtin> issue_tools(const Hosting& frame) {
    return {git_issues_list(frame), git_issue_create(frame), git_issue_update(frame), git_issue_comment(frame)};
}

}  // namespace tavik::forges::hosting
