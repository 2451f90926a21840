/*
 * Shows the account behind a GitLab token, shows one project in detail, and searches or lists
 * projects. The account-level handlers go through open_account, while show_project goes through
 * open_project, which ties paths to one project. Search and list build a path in steps (paging,
 * filters, then ordering), fetch one page and render it with the shared project_listing. Listing
 * can also narrow the fetched page by name on this side. All of the tools are read-only.
 */
#include "base/text.h"
#include "forges/api_path.h"
#include "forges/gitlab/groups.h"
#include "forges/gitlab/schemas.h"

namespace tavik::forges::gitlab {
namespace {

// Paging and ordering shared by search and list. It has no TAVIK_RECORD of its own: both derived
// types name these four fields in theirs, so a new field here belongs in those lists as well.
struct ProjectPageArgs : AccountArgs {
    std::optional<uint32_t> per_page;
    std::optional<uint32_t> page;
    std::optional<std::string> order_by;
    std::optional<std::string> sort;
};

struct SearchReposArgs : ProjectPageArgs {
    std::string search;
};
TAVIK_RECORD(SearchReposArgs, credential_name, base_url, search, per_page, page, order_by, sort)

struct ListReposArgs : ProjectPageArgs {
    // Not sent to GitLab. list_projects applies it to the page it has already fetched.
    std::optional<std::string> name_contains;
    std::optional<std::string> visibility;
    // Absent and false mean the same: list the projects the account is a member of.
    std::optional<bool> owned;
};
TAVIK_RECORD(ListReposArgs, credential_name, base_url, per_page, page, name_contains, visibility, owned, order_by, sort)

std::string_view visibility_tag(const Json& project) {
    const auto visibility = string_at(project, "visibility");
    // Comparing an empty optional with a string gives false, so a project without a visibility
    // field ends up with the private tag, as does any unrecognised value. The returned views refer
    // to string literals and stay valid after the JSON is gone.
    if (visibility == "public") return "[公]";
    return visibility == "internal" ? "[内]" : "[私]";
}

std::string project_line(const Json& project) {
    const auto description = string_at(project, "description").value_or("");
    // The description and its dash are added together or not at all, so a project without one ends
    // after the update time.
    return fmt::format("{} {} ★{} updated={}{}", visibility_tag(project),
                       string_at(project, "path_with_namespace").value_or("?"),
                       int_at(project, "star_count").value_or(0), string_at(project, "last_activity_at").value_or(""),
                       description.empty() ? "" : " —— " + ellipsize(description, 80));
}

Listing project_listing(const Paging& paging) {
    // Puts the page size in the heading. It is read from the resolved Paging, not from the
    // optional argument, so the number is known even when the caller gave none.
    return {fmt::format(" (per_page={})", paging.per_page), "个项目", project_line};
}

// Adds the ordering to a path that may already hold a query, as with "/projects?membership=true"
// in the search. Both values are optional and independent of each other.
std::string sorted(std::string path, const ProjectPageArgs& args) {
    return with_query(std::move(path), {{"order_by", args.order_by}, {"sort", args.sort}});
}

Result<ToolOutput> show_user(const Forges& forges, ExecContext& call, const AccountArgs& args) {
    auto account = TRY(open_account(forges, call, args));
    // GitLab resolves /user from the token itself, so the result shows whose credential is in use
    // without an id being passed.
    const auto user = TRY(account.get("/user"));
    return account.answer(fmt::format("GitLab 账号：@{} ({})\n  id: {} · state: {} · email: {}",
                                      string_at(user, "username").value_or("?"), string_at(user, "name").value_or(""),
                                      int_at(user, "id").value_or(0), string_at(user, "state").value_or(""),
                                      string_at(user, "email").value_or("(未公开)")));
}

Builtin gitlab_user_info(const Forges& forges) {
    return {.name = "gitlab_user_info",
            .description = "获取当前 GitLab token 所属账号信息（用户名/姓名/id）",
            .input_schema = account_schema(),
            .read_only = true,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, show_user)};
}

Result<ToolOutput> show_project(const Forges& forges, ExecContext& call, const ProjectArgs& args) {
    auto project = TRY(open_project(forges, call, args));
    // The empty suffix addresses the project itself; other calls append something like "/issues".
    const auto found = TRY(project.get(""));
    // Each text field brings its own fallback, while the numbers below share 0. An incomplete
    // reply is therefore still shown instead of failing.
    const auto text = [&](const char* key, const char* fallback) { return string_at(found, key).value_or(fallback); };
    const auto number = [&](const char* key) { return int_at(found, key).value_or(0); };
    return project.answer(fmt::format(
        "项目 {} {}（id={}）\n  描述: {}\n  ★{} · forks {} · open_issues {}\n  默认分支: {}\n  updated: {}\n  url: {}",
        text("path_with_namespace", "?"), visibility_tag(found), number("id"), text("description", "(无)"),
        number("star_count"), number("forks_count"), number("open_issues_count"), text("default_branch", "?"),
        text("last_activity_at", ""), text("web_url", "")));
}

Builtin gitlab_repo_get(const Forges& forges) {
    return {.name = "gitlab_repo_get",
            .description = "获取单个 GitLab 项目详情（star/fork/默认分支/可见性等）",
            .input_schema = project_schema(),
            .read_only = true,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, show_project)};
}

Result<ToolOutput> search_projects(const Forges& forges, ExecContext& call, const SearchReposArgs& args) {
    auto account = TRY(open_account(forges, call, args));
    // One Paging value serves the request, the page text and the heading, so the three cannot
    // disagree about page or size.
    const auto paging = Paging::of(args.per_page, args.page);
    // The membership condition is fixed in the path: matches are limited to projects the account
    // is a member of. GitLab does the searching, so a match is found wherever it would stand in
    // the full list.
    const auto path = with_query(on_page(paging, "/projects?membership=true"), {{"search", args.search}});
    // The inner TRY leaves the function before any text is built when the page cannot be fetched.
    return account.answer(page_text(paging, TRY(get_page(account, sorted(path, args))), project_listing(paging)));
}

Builtin gitlab_repo_search(const Forges& forges) {
    return {.name = "gitlab_repo_search",
            .description = "搜索 GitLab 项目（服务端按名称/路径搜，覆盖我可见的项目）",
            .input_schema = account_schema({{"search", text_property("搜索关键词")},
                                            {"per_page", per_page_property("默认 20")},
                                            {"page", page_property("默认 1")},
                                            {"order_by", text_property("排序字段 id/name/created_at/updated_at")},
                                            {"sort", choice_property({"asc", "desc"}, "方向")}},
                                           {"search"}),
            .read_only = true,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, search_projects)};
}

Result<ToolOutput> list_projects(const Forges& forges, ExecContext& call, const ListReposArgs& args) {
    auto account = TRY(open_account(forges, call, args));
    const auto paging = Paging::of(args.per_page, args.page);
    // Exactly one of the two conditions is sent. owned=true gives "owned=true"; false or absent
    // gives "membership=true". Without either, GitLab would also return public projects unrelated
    // to the account.
    const auto* relation = args.owned.value_or(false) ? "owned" : "membership";
    const auto path = with_query(on_page(paging, "/projects"), {{relation, "true"}, {"visibility", args.visibility}});
    // Not const, because the name filter below removes items from it in place.
    auto page = TRY(get_page(account, sorted(path, args)));

    // Both sides are lowercased, so "Web" finds "team/website". A missing filter becomes the empty
    // string, which is a substring of whatever path it meets, and nothing is removed.
    const auto wanted = to_lower(args.name_contains.value_or(""));
    // Works on this page alone. If 3 of 20 fetched projects match, 3 are shown, and matches on
    // later pages appear just when those pages are requested. A page without items therefore does
    // not prove that no project matches.
    std::erase_if(page.items, [&](const Json& project) {
        return !contains(to_lower(string_at(project, "path_with_namespace").value_or("")), wanted);
    });
    return account.answer(page_text(paging, page, project_listing(paging)));
}

Builtin gitlab_repo_list(const Forges& forges) {
    return {.name = "gitlab_repo_list",
            .description =
                "列出当前 GitLab 账号可见的项目（默认 membership=true，即我是成员的项目；支持 owned/visibility 过滤）",
            .input_schema = account_schema({
                {"per_page", per_page_property("默认 20")},
                {"page", page_property("默认 1")},
                {"name_contains",
                 text_property("可选：按 path_with_namespace 子串过滤（仅当前页！跨全量用 gitlab_repo_search）")},
                {"visibility", choice_property({"public", "internal", "private"}, "可见性过滤")},
                {"owned", gate::property("boolean", "仅我拥有的项目（默认 false，即 membership=true 列我是成员的）")},
                {"order_by", text_property("排序字段 id/name/created_at/updated_at/last_activity_at")},
                {"sort", choice_property({"asc", "desc"}, "方向")},
            }),
            .read_only = true,
            .group = gate::tool_groups::gitlab,
            .run = gate::with_args(forges, list_projects)};
}

}  // namespace

std::vector<Builtin> project_tools(const Forges& forges) {
    return {gitlab_repo_list(forges), gitlab_repo_search(forges), gitlab_repo_get(forges), gitlab_user_info(forges)};
}

}  // namespace tavik::forges::gitlab
