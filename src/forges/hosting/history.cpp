/*
 * Lists the commits, branches and tags of a repository as three read-only tools. Each handler only
 * names the path below the repository, its filters, the words for the heading and a function that
 * turns one JSON entry into a line. list_below_repo does the rest: it checks the repository,
 * connects, fetches one page and words it. No handler here distinguishes platforms, because the
 * paths and fields used are the same for all of them.
 */
#include "base/text.h"
#include "forges/hosting/groups.h"
#include "forges/hosting/schemas.h"

namespace tavik::forges::hosting {
namespace {

// Derives from ListRefArgs so that list_below_repo can take it as it is; the extra field reaches
// that function as a filter.
struct ListCommitsArgs : ListRefArgs {
    std::optional<std::string> sha;
};
TAVIK_RECORD(ListCommitsArgs, credential_name, repo, sha, per_page, page)

std::string ref_line(const Json& ref) {
    // Serves tags and branches alike, since both carry their commit's sha in the same place. An
    // entry named "v1.0" whose sha starts with "0123456789" reads "v1.0 @ 01234567"; without a sha
    // only the name is shown.
    const auto sha = text_at(member(ref, "commit"), "sha", "");
    if (sha.empty()) return text_at(ref, "name");
    return fmt::format("{} @ {}", text_at(ref, "name"), first_chars(sha, short_sha_chars));
}

Result<ToolOutput> list_tags(const Forge& forge, const ListRefArgs& args) {
    return list_below_repo(forge, args, "/tags", {}, {" tag", "条 tag", ref_line});
}

Builtin git_tags_list(const Hosting& frame) {
    return {.name = "git_tags_list",
            .description =
                "列出仓库的 tag（Gitee / GitHub / GitCode 通用）。repo 传 owner/repo。"
                "平台由 credential_name 自动推断，也可显式传 platform。",
            .input_schema = multi_platform_schema(list_ref_properties(), {"repo"}),
            .read_only = true,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, list_tags)};
}

Result<ToolOutput> list_branches(const Forge& forge, const ListRefArgs& args) {
    return list_below_repo(forge, args, "/branches", {}, {" 分支", "条 分支", ref_line});
}

Builtin git_branches_list(const Hosting& frame) {
    return {.name = "git_branches_list",
            .description =
                "列出仓库的分支（Gitee / GitHub / GitCode 通用）。repo 传 owner/repo。"
                "平台由 credential_name 自动推断，也可显式传 platform。",
            .input_schema = multi_platform_schema(list_ref_properties(), {"repo"}),
            .read_only = true,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, list_branches)};
}

std::string commit_line(const Json& item) {
    // The sha stands on the outer entry, whereas the message and the author are inside its
    // `commit` member.
    const auto& commit = member(item, "commit");
    const auto& author = member(commit, "author");
    const auto message = text_at(commit, "message", "");
    const auto lines = split_lines(message);
    // Only the first line of the message is shown, shortened at 70: "Fix parser\n\nDetails" gives
    // "Fix parser". A message without lines must be caught first, because front() on an empty
    // vector is undefined.
    return fmt::format("{} {} —— {} ({})", first_chars(text_at(item, "sha"), short_sha_chars),
                       lines.empty() ? "" : ellipsize(lines.front(), 70), text_at(author, "name"),
                       text_at(author, "date", ""));
}

Result<ToolOutput> list_commits(const Forge& forge, const ListCommitsArgs& args) {
    // `sha` goes into the query, not the path, so it can be a branch or tag name as well as a
    // commit.
    return list_below_repo(forge, args, "/commits", {{"sha", args.sha}}, {"", "条 commit", commit_line});
}

// Spells out its properties instead of using list_ref_properties, as the other two tools do,
// because it has `sha` in addition.
Builtin git_commits_list(const Hosting& frame) {
    return {.name = "git_commits_list",
            .description =
                "列出仓库的提交历史（Gitee / GitHub / GitCode 通用）。repo 传 owner/repo，"
                "可用 sha 指定分支/tag/commit 起点。平台由 credential_name 自动推断，也可显式传 platform。",
            .input_schema = multi_platform_schema({{"platform", platform_property()},
                                                   {"repo", text_property(listed_repo)},
                                                   {"sha", text_property("分支 / tag / commit sha（限定起点）")},
                                                   {"per_page", per_page_property()},
                                                   {"page", page_property()}},
                                                  {"repo"}),
            .read_only = true,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, list_commits)};
}

}  // namespace

std::vector<Builtin> history_tools(const Hosting& frame) {
    return {git_commits_list(frame), git_branches_list(frame), git_tags_list(frame)};
}

}  // namespace tavik::forges::hosting
