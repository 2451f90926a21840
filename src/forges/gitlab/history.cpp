/*
 * Offers read-only tools that list a GitLab project's commits, branches and tags. Each handler
 * passes list_project_page an endpoint, its optional filters and a small set of labels ending in a
 * function that turns one JSON item into one line of text. Branches and tags share ref_line and
 * take no filters, while commits have their own formatter and a starting ref. The builder
 * functions tie a handler to its schema and flags, and history_tools collects them.
 */
#include "base/text.h"
#include "forges/api_path.h"
#include "forges/gitlab/groups.h"
#include "forges/gitlab/schemas.h"

namespace tavik::forges::gitlab {
namespace {

// Length of a shortened commit id: "a1b2c3d4e5f6" is shown as "a1b2c3d4".
constexpr size_t short_id_chars = 8;

struct ListCommitsArgs : ListRefArgs {
    // Starting point of the history: a branch, tag or SHA. It stays optional all the way to the
    // query, so this code picks no branch by itself.
    std::optional<std::string> ref_name;
};
TAVIK_RECORD(ListCommitsArgs, credential_name, base_url, project, ref_name, per_page, page)

std::string ref_line(const Json& ref) {
    const auto name = string_at(ref, "name").value_or("?");
    // The commit is a nested object in both branch and tag items. With name "main" and id
    // "0123456789ab" the line is "main @ 01234567"; without an id it is the bare name, so no "@"
    // is left dangling.
    const auto id = string_at(member(ref, "commit"), "id").value_or("");
    return id.empty() ? name : fmt::format("{} @ {}", name, first_chars(id, short_id_chars));
}

Result<ToolOutput> list_tags(const Forges& forges, ExecContext& call, const ListRefArgs& args) {
    return list_project_page(forges, call, args, "/repository/tags", {}, {" tag", "条 tag", ref_line});
}

Builtin gitlab_tags_list(const Forges& forges) {
    return {.name = "gitlab_tags_list",
            .description = "列出 GitLab 项目的 tag",
            .input_schema = list_schema(),
            .read_only = true,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, list_tags)};
}

Result<ToolOutput> list_branches(const Forges& forges, ExecContext& call, const ListRefArgs& args) {
    return list_project_page(forges, call, args, "/repository/branches", {}, {" 分支", "条 分支", ref_line});
}

Builtin gitlab_branches_list(const Forges& forges) {
    return {.name = "gitlab_branches_list",
            .description = "列出 GitLab 项目的分支",
            .input_schema = list_schema(),
            .read_only = true,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, list_branches)};
}

std::string commit_line(const Json& commit) {
    // Missing fields turn into "?" or an empty string, so one incomplete commit does not fail the
    // whole page.
    return fmt::format("{} {} —— {} ({})", first_chars(string_at(commit, "id").value_or("?"), short_id_chars),
                       ellipsize(string_at(commit, "title").value_or(""), 70),
                       string_at(commit, "author_name").value_or("?"), string_at(commit, "created_at").value_or(""));
}

Result<ToolOutput> list_commits(const Forges& forges, ExecContext& call, const ListCommitsArgs& args) {
    return list_project_page(forges, call, args, "/repository/commits", {{"ref_name", args.ref_name}},
                             {"", "条 commit", commit_line});
}

Builtin gitlab_commits_list(const Forges& forges) {
    return {.name = "gitlab_commits_list",
            .description = "列出 GitLab 项目的提交历史（可用 ref_name 指定分支/tag/sha 起点）",
            .input_schema = list_schema({{"ref_name", text_property("分支/tag/sha（限定起点）")}}),
            .read_only = true,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, list_commits)};
}

}  // namespace

std::vector<Builtin> history_tools(const Forges& forges) {
    return {gitlab_commits_list(forges), gitlab_branches_list(forges), gitlab_tags_list(forges)};
}

}  // namespace tavik::forges::gitlab
