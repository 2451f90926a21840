/*
 * Defines the tools that list, create and merge pull requests on whichever forge a call resolves
 * to. Each tool pairs a Builtin, holding schema and flags, with a handler that receives the chosen
 * Forge and the parsed arguments. The handlers that change something parse the repository, connect
 * with the credential, send one write and format the forge's reply. Listing hands its path and
 * line formatter to list_below_repo instead.
 */
#include "base/encoding.h"
#include "base/text.h"
#include "forges/hosting/groups.h"
#include "forges/hosting/schemas.h"

namespace tavik::forges::hosting {
namespace {

struct ListPullsArgs : ListRefArgs {
    std::optional<std::string> state;
};
// The members inherited from ListRefArgs are named here as well, next to the one this struct adds.
TAVIK_RECORD(ListPullsArgs, credential_name, repo, state, per_page, page)

struct PrCreateArgs : RepoArgs {
    std::string title;
    std::string head;
    std::string base;
    std::optional<std::string> body;
};
TAVIK_RECORD(PrCreateArgs, credential_name, repo, title, head, base, body)

struct PrMergeArgs : RepoArgs {
    // The schema demands a number of at least 1, so the default 0 stands for no real pull request.
    int64_t number = 0;
    std::optional<std::string> merge_method;
};
TAVIK_RECORD(PrMergeArgs, credential_name, repo, number, merge_method)

std::string pull_line(const Json& pull) {
    // Only the title is shortened, to 80, which keeps a long one from swamping the list.
    return fmt::format("#{} [{}] {} by {}", json_field_text(pull, "number"), text_at(pull, "state"),
                       ellipsize(text_at(pull, "title"), 80), text_at(member(pull, "user"), "login"));
}

Result<ToolOutput> list_pulls(const Forge& forge, const ListPullsArgs& args) {
    // The state comes from the caller, so it is encoded to stay one query value: "a&b" becomes
    // "a%26b" rather than starting a second parameter. Without a state the suffix is
    // "/pulls?state=open".
    return list_below_repo(forge, args, "/pulls?state=" + percent_encode(args.state.value_or("open")), {},
                           {"", "条 PR", pull_line});
}

Builtin git_pulls_list(const Hosting& frame) {
    return {.name = "git_pulls_list",
            .description =
                "列出仓库的 Pull Request（Gitee / GitHub / GitCode 通用，repo 传 owner/repo，state 默认 open）。",
            .input_schema = multi_platform_schema({{"repo", text_property(listed_repo)},
                                                   {"state", state_property()},
                                                   {"per_page", per_page_property()},
                                                   {"page", page_property()}},
                                                  {"repo"}),
            .read_only = true,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, list_pulls)};
}

Result<ToolOutput> create_pull(const Forge& forge, const PrCreateArgs& args) {
    // Parsing comes before connecting, so a malformed repository name ends the call before the
    // credential is used.
    const auto repo = TRY(parse_owner_repo(args.repo, RepoRule::AnyForge));
    auto api = TRY(forge.connect(args.credential_name));
    // The description is optional for the caller, yet the member is present in each request.
    const Json body = {
        {"title", args.title}, {"head", args.head}, {"base", args.base}, {"body", args.body.value_or("")}};
    const auto pull = TRY(api.write("POST", repo.path("/pulls"), body));
    // Head and base are echoed from the arguments, while the number and URL come from the forge's
    // reply.
    return api.answer(fmt::format("✓ {} PR 创建成功\n  {} · #{}\n  {} → {}\n  URL: {}", forge.label(), args.repo,
                                  json_field_text(pull, "number"), args.head, args.base, html_url_or_unknown(pull)));
}

Builtin git_pr_create(const Hosting& frame) {
    return {.name = "git_pr_create",
            .description =
                "创建 Pull Request（Gitee / GitHub / GitCode 通用；head→base，GitHub 跨仓 head 用 user:branch）。"
                "⚠️ 改动型，需要桌面端确认。",
            .input_schema = multi_platform_schema({{"repo", text_property(repo_in_short)},
                                                   {"title", text_property("PR 标题")},
                                                   {"head", text_property("源分支（要合入的，跨仓用 user:branch）")},
                                                   {"base", text_property("目标分支（合入到，如 master）")},
                                                   {"body", text_property("PR 描述（Markdown，可选）")}},
                                                  {"repo", "title", "head", "base"}),
            .requires_confirm = true,
            .summary = gate::summaries::pr_create,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, create_pull)};
}

Result<ToolOutput> merge_pull(const Forge& forge, const PrMergeArgs& args) {
    // The number becomes part of the path, so pull request 7 is merged through a path ending in
    // "/pulls/7/merge".
    const auto path =
        TRY(parse_owner_repo(args.repo, RepoRule::AnyForge)).path(fmt::format("/pulls/{}/merge", args.number));
    auto api = TRY(forge.connect(args.credential_name));
    const auto method = args.merge_method.value_or("merge");
    // Gitee takes the method under a camel-case key, the other two under the snake-case one. The
    // value itself is the same for all three.
    const auto outcome = TRY(api.write("PUT", path, {{forge.is_gitee() ? "mergeMethod" : "merge_method", method}}));

    // A failed request has already returned through TRY, so a reply without "merged" counts as
    // success. Only an explicit false switches to the warning heading, and the fallback message
    // below follows the same flag.
    const bool merged = bool_at(outcome, "merged").value_or(true);
    const auto heading = merged ? fmt::format("✓ {} PR #{} 合并完成", forge.label(), args.number)
                                : fmt::format("⚠ {} PR #{} 未合并", forge.label(), args.number);
    return api.answer(fmt::format("{}\n  {} · 方式={}\n  merged={} · {}", heading, args.repo, method, merged,
                                  text_at(outcome, "message", merged ? "已合并" : "未合并")));
}

Builtin git_pr_merge(const Hosting& frame) {
    return {
        .name = "git_pr_merge",
        .description =
            "合并 Pull Request（Gitee / GitHub / GitCode 通用；merge/squash/rebase）。⚠️ 改动型，需要桌面端确认。",
        .input_schema = multi_platform_schema(
            {{"repo", text_property(repo_in_short)},
             {"number", gate::typed("integer", {{"minimum", 1}, {"description", "PR number"}})},
             {"merge_method", choice_property({"merge", "squash", "rebase"}, "合并方式，默认 merge")}},
            {"repo", "number"}),
        .requires_confirm = true,
        .group = gate::tool_groups::remote_git,
        .prepare = platform_check(frame),
        .run = on_any_platform(frame, merge_pull)};
}

}  // namespace

// The builders are local to this translation unit, so a new pull request tool has to be added to
// this list to be reachable.
std::vector<Builtin> pull_request_tools(const Hosting& frame) {
    return {git_pulls_list(frame), git_pr_create(frame), git_pr_merge(frame)};
}

}  // namespace tavik::forges::hosting
