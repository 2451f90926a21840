/*
 * Lists, creates and merges the merge requests of a GitLab project, under tool names that speak of
 * pulls and PRs. Listing goes through list_project_page with a formatter for one request; creating
 * and merging open the project, build a JSON body and send it. Creating reads GitLab's reply for
 * the new number and address, whereas merging needs just success or failure. The two writing tools
 * require confirmation.
 */
#include "base/text.h"
#include "forges/gitlab/groups.h"
#include "forges/gitlab/schemas.h"

namespace tavik::forges::gitlab {
namespace {

struct ListMrArgs : ListRefArgs {
    // Has one more value than the issue filter: "merged", which GitLab keeps apart from "closed".
    std::optional<std::string> state;
};
TAVIK_RECORD(ListMrArgs, credential_name, base_url, project, state, per_page, page)

struct MrCreateArgs : ProjectArgs {
    // The branch whose commits are merged; target_branch below receives them. Swapping the two
    // would propose the opposite merge.
    std::string source_branch;
    std::string target_branch;
    std::string title;
    std::optional<std::string> body;
};
TAVIK_RECORD(MrCreateArgs, credential_name, base_url, project, source_branch, target_branch, title, body)

struct MrMergeArgs : ProjectArgs {
    // Number within the project, written !7. GitLab counts merge requests and issues separately,
    // so !7 and #7 are unrelated.
    int64_t iid = 0;
    // Has three states. Absent leaves the key out and GitLab's own settings decide; true and false
    // are both sent and state the caller's wish.
    std::optional<bool> squash;
    std::optional<std::string> merge_commit_message;
};
TAVIK_RECORD(MrMergeArgs, credential_name, base_url, project, iid, squash, merge_commit_message)

std::string merge_request_line(const Json& request) {
    // Shares the "?" fallback among the top-level string fields. The author's username sits in a
    // nested object and is therefore read separately below.
    const auto text = [&](const char* key) { return string_at(request, key).value_or("?"); };
    // Gives lines such as "!12 [opened] Add cache by ann (feature→main)", with the arrow pointing
    // from source to target.
    return fmt::format("!{} [{}] {} by {} ({}→{})", int_at(request, "iid").value_or(0), text("state"),
                       ellipsize(text("title"), 70), string_at(member(request, "author"), "username").value_or("?"),
                       text("source_branch"), text("target_branch"));
}

Result<ToolOutput> list_merge_requests(const Forges& forges, ExecContext& call, const ListMrArgs& args) {
    return list_project_page(forges, call, args, "/merge_requests", {{"state", args.state}},
                             {" MR", "条 MR", merge_request_line});
}

Builtin gitlab_pulls_list(const Forges& forges) {
    return {
        .name = "gitlab_pulls_list",
        .description = "列出 GitLab 项目的 Merge Request（即 GitLab 的 PR；state 取 opened/closed/merged/all）",
        .input_schema = list_schema({{"state", choice_property({"opened", "closed", "merged", "all"}, "默认 opened")}}),
        .read_only = true,
        .group = gate::tool_groups::gitlab,
        .run = gate::with_args(forges, list_merge_requests)};
}

Result<ToolOutput> create_merge_request(const Forges& forges, ExecContext& call, const MrCreateArgs& args) {
    auto project = TRY(open_project(forges, call, args));
    // These three fields are required by the schema and go in unconditionally; the description
    // follows just when given, under GitLab's name for it.
    auto body = Json::object(
        {{"source_branch", args.source_branch}, {"target_branch", args.target_branch}, {"title", args.title}});
    put_given(body, "description", args.body);
    // The reply carries the iid and web address that GitLab assigned. The branch names in the
    // answer come from the arguments instead, so they do not depend on the reply.
    const auto request = TRY(project.fetch({"POST", "/merge_requests", body}));
    return project.answer(fmt::format("✓ GitLab MR 创建成功\n  {} !{}（{}→{}）\n  URL: {}", args.project,
                                      int_at(request, "iid").value_or(0), args.source_branch, args.target_branch,
                                      string_at(request, "web_url").value_or("")));
}

Builtin gitlab_pr_create(const Forges& forges) {
    return {.name = "gitlab_pr_create",
            .description =
                "在 GitLab 创建 Merge Request（即 GitLab 的 PR）。⚠️ 改动型，需要桌面端确认。",
            .input_schema = project_schema({{"source_branch", text_property("源分支（要被合并的分支）")},
                                            {"target_branch", text_property("目标分支（合并进的分支）")},
                                            {"title", text_property("MR 标题")},
                                            {"body", text_property("MR 描述（可选，映射到 description）")}},
                                           {"source_branch", "target_branch", "title"}),
            .requires_confirm = true,
            .summary = gate::summaries::pr_create,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, create_merge_request)};
}

Result<ToolOutput> merge(const Forges& forges, ExecContext& call, const MrMergeArgs& args) {
    auto project = TRY(open_project(forges, call, args));
    // Starts as an empty object, not null, so a merge without options still sends the JSON body
    // {}.
    auto body = Json::object();
    put_given(body, "squash", args.squash);
    put_given(body, "merge_commit_message", args.merge_commit_message);
    // A refusal, for example because of conflicts, comes back as a failure through TRY, and the
    // text announcing the merge is never built.
    TRY(project.send({"PUT", fmt::format("/merge_requests/{}/merge", args.iid), body}));
    return project.answer(fmt::format("✓ GitLab MR 已合并\n  {} !{}", args.project, args.iid));
}

Builtin gitlab_pr_merge(const Forges& forges) {
    // The iid alone is required; leaving out both options is a normal call that lets GitLab choose
    // the commit message.
    return {
        .name = "gitlab_pr_merge",
        .description = "合并 GitLab Merge Request（可选 squash）。⚠️ 改动型，需要桌面端确认。",
        .input_schema = project_schema({{"iid", ordinal_property("MR 项目内编号 iid")},
                                        {"squash", gate::property("boolean", "是否 squash 合并（可选）")},
                                        {"merge_commit_message", text_property("合并提交信息（可选）")}},
                                       {"iid"}),
        .requires_confirm = true,
        .group = gate::tool_groups::gitlab,
        .run = gate::with_args(forges, merge)};
}

}  // namespace

std::vector<Builtin> merge_request_tools(const Forges& forges) {
    return {gitlab_pulls_list(forges), gitlab_pr_create(forges), gitlab_pr_merge(forges)};
}

}  // namespace tavik::forges::gitlab
