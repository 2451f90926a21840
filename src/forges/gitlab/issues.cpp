/*
 * Lists, creates, comments on and updates the issues of a GitLab project. Listing is delegated to
 * list_project_page, while the writing handlers open the project, send a JSON body and answer with
 * a short confirmation. TRY ends a handler at the first failing step, so a success text is built
 * after the request has succeeded. The builders for the writing tools set requires_confirm, and
 * issue_tools gathers all four tools.
 */
#include "base/text.h"
#include "forges/gitlab/groups.h"
#include "forges/gitlab/schemas.h"

namespace tavik::forges::gitlab {
namespace {

struct ListIssuesArgs : ListRefArgs {
    // GitLab's own words for the condition of an issue: "opened", not "open".
    std::optional<std::string> state;
    std::optional<std::string> labels;
};
TAVIK_RECORD(ListIssuesArgs, credential_name, base_url, project, state, labels, per_page, page)

struct IssueCreateArgs : ProjectArgs {
    std::string title;
    // Named `body` for the caller; create_issue sends it under GitLab's name, `description`.
    std::optional<std::string> body;
    std::optional<std::string> labels;
};
TAVIK_RECORD(IssueCreateArgs, credential_name, base_url, project, title, body, labels)

struct IssueCommentArgs : ProjectArgs {
    // Number of the issue within its project, the one written as #7, not GitLab's instance-wide
    // id. The schema makes it required, so the 0 is an initial value and not a usable default.
    int64_t iid = 0;
    std::string body;
};
TAVIK_RECORD(IssueCommentArgs, credential_name, base_url, project, iid, body)

struct IssueUpdateArgs : ProjectArgs {
    int64_t iid = 0;
    std::optional<std::string> title;
    std::optional<std::string> body;
    // An action rather than a condition: "close" or "reopen", where the list filter uses "closed"
    // and "opened".
    std::optional<std::string> state_event;
    // Replaces the whole label set. Sending "bug" for an issue labelled "bug,P0" leaves it with
    // "bug" alone, so a caller who wants to add a label must repeat the existing ones.
    std::optional<std::string> labels;
};
TAVIK_RECORD(IssueUpdateArgs, credential_name, base_url, project, iid, title, body, state_event, labels)

std::string issue_line(const Json& issue) {
    // Produces lines such as "#12 [opened] Fix login (updated=...)". Absent fields fall back to 0,
    // "?" or an empty string, which keeps the other issues on the page readable.
    return fmt::format("#{} [{}] {} (updated={})", int_at(issue, "iid").value_or(0),
                       string_at(issue, "state").value_or("?"), ellipsize(string_at(issue, "title").value_or("?"), 80),
                       string_at(issue, "updated_at").value_or(""));
}

Result<ToolOutput> list_issues(const Forges& forges, ExecContext& call, const ListIssuesArgs& args) {
    // Both filters are handed over as optionals, under the same names GitLab uses for its query
    // parameters.
    return list_project_page(forges, call, args, "/issues", {{"state", args.state}, {"labels", args.labels}},
                             {"", "条 issue", issue_line});
}

Builtin gitlab_issues_list(const Forges& forges) {
    return {.name = "gitlab_issues_list",
            .description = "列出 GitLab 项目的 issues（state 取 opened/closed/all，注意 GitLab 用 opened 非 open）",
            .input_schema = list_schema({{"state", choice_property({"opened", "closed", "all"}, "默认 opened")},
                                         {"labels", text_property("标签过滤（逗号分隔）")}}),
            .read_only = true,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, list_issues)};
}

Result<ToolOutput> create_issue(const Forges& forges, ExecContext& call, const IssueCreateArgs& args) {
    auto project = TRY(open_project(forges, call, args));
    // The title is required and goes in directly. The optional fields are added by put_given,
    // which leaves the key out when the caller gave no value.
    auto body = Json::object({{"title", args.title}});
    put_given(body, "description", args.body);
    put_given(body, "labels", args.labels);
    // Uses fetch, not send, because the reply is needed: GitLab assigns the iid and the web
    // address, and both are reported back to the caller.
    const auto issue = TRY(project.fetch({"POST", "/issues", body}));
    return project.answer(fmt::format("✓ GitLab issue 创建成功\n  {} #{}\n  URL: {}", args.project,
                                      int_at(issue, "iid").value_or(0), string_at(issue, "web_url").value_or("")));
}

Builtin gitlab_issue_create(const Forges& forges) {
    return {.name = "gitlab_issue_create",
            .description = "在 GitLab 项目创建新 issue。⚠️ 改动型，需要桌面端确认。",
            .input_schema = project_schema({{"title", text_property("issue 标题")},
                                            {"body", text_property("issue 正文 Markdown（映射到 GitLab description）")},
                                            {"labels", text_property("标签，逗号分隔（如 bug,P0）")}},
                                           {"title"}),
            .requires_confirm = true,
            .summary = gate::summaries::issue_create,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, create_issue)};
}

Result<ToolOutput> comment_on_issue(const Forges& forges, ExecContext& call, const IssueCommentArgs& args) {
    auto project = TRY(open_project(forges, call, args));
    // A note's text is called `body` in GitLab's API too, so this is the one write here without
    // the rename to `description`. The reply is not used; the confirmation repeats the caller's
    // own project and iid.
    TRY(project.send({"POST", fmt::format("/issues/{}/notes", args.iid), Json::object({{"body", args.body}})}));
    return project.answer(fmt::format("✓ GitLab 评论已添加\n  {} #{}", args.project, args.iid));
}

Builtin gitlab_issue_comment(const Forges& forges) {
    return {.name = "gitlab_issue_comment",
            .description = "在 GitLab issue 下添加评论（note）。⚠️ 改动型，需要桌面端确认。",
            .input_schema = project_schema(
                {{"iid", ordinal_property("issue 项目内编号 iid")}, {"body", text_property("评论正文 Markdown")}},
                {"iid", "body"}),
            .requires_confirm = true,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, comment_on_issue)};
}

// Builds the update body and checks it, with no network access. Keys are present just for the
// fields the caller gave, so the others stay as they are on GitLab.
Result<Json> issue_changes(const IssueUpdateArgs& args) {
    auto changes = Json::object();
    put_given(changes, "title", args.title);
    put_given(changes, "description", args.body);
    put_given(changes, "state_event", args.state_event);
    put_given(changes, "labels", args.labels);
    // Relies on put_given skipping absent values: a call with nothing but an iid leaves the object
    // empty and is refused here instead of being sent as an update without content.
    if (changes.empty()) return invalid_input("至少需提供 title / body / state_event / labels 之一");
    // The value may come from a caller that ignored the schema's choices. "closed", for instance,
    // passes the emptiness test above but stops here with a message that quotes it.
    if (args.state_event && !is_one_of(*args.state_event, {"close", "reopen"})) {
        return invalid_input("state_event 仅支持 close / reopen，收到: {}", *args.state_event);
    }
    return changes;
}

Result<ToolOutput> update_issue(const Forges& forges, ExecContext& call, const IssueUpdateArgs& args) {
    // Runs before open_project, so a malformed update is refused before a connection is prepared.
    const auto changes = TRY(issue_changes(args));
    auto project = TRY(open_project(forges, call, args));
    TRY(project.send({"PUT", fmt::format("/issues/{}", args.iid), changes}));
    return project.answer(fmt::format("✓ GitLab issue 已更新\n  {} #{}", args.project, args.iid));
}

Builtin gitlab_issue_update(const Forges& forges) {
    // The schema can require just the iid. The rule that at least one other field must be given is
    // not expressed in it and is enforced by issue_changes.
    return {.name = "gitlab_issue_update",
            .description =
                "更新 GitLab issue（标题 / 正文 / 状态 / 标签）。关闭或重开用 state_event=close|reopen。"
                "⚠️ 改动型，需要桌面端确认。",
            .input_schema = project_schema({{"iid", ordinal_property("issue 项目内编号 iid")},
                                            {"title", text_property("新标题（可选）")},
                                            {"body", text_property("新正文（可选，映射到 description）")},
                                            {"state_event", choice_property({"close", "reopen"}, "状态变更（可选）")},
                                            {"labels", text_property("标签逗号分隔，整体覆盖（可选）")}},
                                           {"iid"}),
            .requires_confirm = true,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, update_issue)};
}

}  // namespace

std::vector<Builtin> issue_tools(const Forges& forges) {
    return {gitlab_issues_list(forges), gitlab_issue_create(forges), gitlab_issue_comment(forges),
            gitlab_issue_update(forges)};
}

}  // namespace tavik::forges::gitlab
