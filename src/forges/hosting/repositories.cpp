/*
 * Offers read-only tools that list, search and describe repositories and show the account behind a
 * token. Each handler builds its path, connects with the named credential, fetches JSON and turns
 * it into text; none of them changes anything on the forge. Replies differ between forges in some
 * member names and may lack members, so the small readers at the top choose the key and supply
 * defaults. Both the list and the search pass their pages through repo_listing, which gives
 * repositories the same one-line form.
 */
#include "base/encoding.h"
#include "base/text.h"
#include "forges/hosting/groups.h"
#include "forges/hosting/schemas.h"

namespace tavik::forges::hosting {
namespace {

struct UserInfoArgs {
    std::string credential_name;
};
TAVIK_RECORD(UserInfoArgs, credential_name)

struct SearchReposArgs : PageArgs {
    std::string credential_name;
    // The one search field without a default, and the schema marks it as required.
    std::string q;
    std::optional<std::string> sort;
    std::optional<std::string> order;
};
TAVIK_RECORD(SearchReposArgs, credential_name, q, per_page, page, sort, order)

struct ListReposArgs : PageArgs {
    std::string credential_name;
    // Never sent to the forge; list_repos applies it to the page it has fetched.
    std::optional<std::string> name_contains;
    std::optional<std::string> type;
    std::optional<std::string> visibility;
    std::optional<std::string> affiliation;
    std::optional<std::string> sort;
    std::optional<std::string> direction;
};
TAVIK_RECORD(ListReposArgs, credential_name, per_page, page, name_contains, type, visibility, affiliation, sort,
             direction)

uint64_t count_at(const Json& object, std::string_view key) {
    // A missing count reads as 0, so a 0 in the output may also mean that the forge didn't report
    // the number.
    return uint_at(object, key).value_or(0);
}

/// The forges name some members differently.
std::string_view key_among(const Json& object, std::string_view usual, std::string_view other) {
    // The choice rests on whether the usual key is present, not on its value. If neither key
    // exists, the other one is returned and the caller's own default takes over.
    return has_member(object, usual) ? usual : other;
}

uint64_t stars_of(const Json& repo) {
    // A reply with "stargazers_count": 12 gives 12, and so does one that carries only
    // "stargazers": 12.
    return count_at(repo, key_among(repo, "stargazers_count", "stargazers"));
}

std::string_view visibility_mark(const Json& repo) {
    // Only an explicit true yields the private mark, so a reply without the member is shown as
    // public.
    return bool_at(repo, "private") == true ? "[私]" : "[公]";
}

std::string repo_line(const Json& repo) {
    // Read before formatting so that the dash is printed only when there is a description to
    // follow it.
    const auto description = text_at(repo, "description", "");
    return fmt::format("{} {} ★{} updated={}{}", visibility_mark(repo), text_at(repo, "full_name"), stars_of(repo),
                       text_at(repo, key_among(repo, "updated_at", "pushed_at"), ""),
                       description.empty() ? "" : " —— " + ellipsize(description, 80));
}

Listing repo_listing(const Paging& paging) {
    // Carries the page size into the heading, so a reader can tell a full page from the last one.
    return {fmt::format(" (per_page={})", paging.per_page), "条仓库", repo_line};
}

Result<ToolOutput> list_repos(const Forge& forge, const ListReposArgs& args) {
    const auto paging = args.paging();
    // The default order is added only when the caller gave none; otherwise the query would hold
    // two sort parameters. Appending it with "&" relies on on_page having already started the
    // query string. The remaining filters are passed on as optionals.
    const auto path = with_query(on_page(paging, "/user/repos") + (args.sort ? "" : "&sort=updated"),
                                 {{"type", args.type},
                                  {"visibility", args.visibility},
                                  {"affiliation", args.affiliation},
                                  {"sort", args.sort},
                                  {"direction", args.direction}});
    auto api = TRY(forge.connect(args.credential_name));
    auto page = TRY(api.get_page(path));
    // Both sides are lower-cased, so "CLI" finds "me/cli-tools". The match runs over full_name,
    // which means that an owner's name can match as well.
    const auto wanted = to_lower(args.name_contains.value_or(""));
    // Filtering happens after the fetch and touches this page alone. With 30 repositories fetched
    // and 2 matching, 2 lines remain, and a page can end up with none although later pages hold
    // matches. The page is therefore fetched and formatted in separate steps here, rather than
    // through list as in search_repos.
    std::erase_if(page.items,
                  [&](const Json& repo) { return !contains(to_lower(text_at(repo, "full_name", "")), wanted); });
    return api.read_answer(path, page_text(paging, page, repo_listing(paging)));
}

// The description states that name filtering covers the current page only and points to
// git_repo_search for the rest. Keep it in step with list_repos, since callers choose between the
// two tools by this text.
Builtin git_repo_list(const Hosting& frame) {
    return {.name = "git_repo_list",
            .description =
                "列出当前 token 账号的仓库（Gitee / GitHub / GitCode 通用，分页 + 当前页名字过滤）。"
                "回答『我有多少仓库』时调这个。平台由 credential_name 自动推断，也可显式传 platform。",
            .input_schema = multi_platform_schema(
                {{"per_page", per_page_property("默认 30")},
                 {"page", page_property("默认 1")},
                 {"name_contains",
                  text_property("可选：按 full_name 子串过滤（仅过滤当前页！跨全量过滤请用 git_repo_search）")},
                 {"type", text_property("仓库范围 all/owner/member/public/private（平台取值略异）")},
                 {"visibility", choice_property({"all", "public", "private"}, "可见性")},
                 {"affiliation", text_property("归属 owner/collaborator/organization_member（逗号分隔）")},
                 {"sort", text_property("排序 created/updated/pushed/full_name（默认 updated）")},
                 {"direction", direction_property("方向")}}),
            .read_only = true,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, list_repos)};
}

Result<ToolOutput> search_repos(const Forge& forge, const SearchReposArgs& args) {
    const auto paging = args.paging();
    // The query is free text and must be encoded before it joins the path: a bare "#" would start
    // a fragment and cut off the rest, so "c#" is sent as "c%23". Sort and order are added only
    // after it.
    const auto path = with_query(on_page(paging, "/search/repositories?q=" + percent_encode(args.q)),
                                 {{"sort", args.sort}, {"order", args.order}});
    // The forge does the matching across its repositories, so the page needs no local filter and
    // list can fetch and format it in one go.
    return TRY(forge.connect(args.credential_name)).list(path, paging, repo_listing(paging));
}

Builtin git_repo_search(const Hosting& frame) {
    return {.name = "git_repo_search",
            .description =
                "搜索仓库（Gitee / GitHub / GitCode 通用；服务端搜索，跨全量，按关键词 q；GitHub 支持 "
                "`cli in:name stars:>100` 语法）。按名字找仓库用这个而非 git_repo_list 的本地过滤。",
            .input_schema = multi_platform_schema(
                {{"q", text_property("搜索关键词（服务端搜索，跨全量；GitHub 支持 `cli in:name stars:>100` 语法）")},
                 {"per_page", per_page_property("默认 30")},
                 {"page", page_property("默认 1")},
                 {"sort", text_property("排序（stars/forks/updated 等，平台相关）")},
                 {"order", direction_property("方向")}},
                {"q"}),
            .read_only = true,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, search_repos)};
}

Result<ToolOutput> get_repo(const Forge& forge, const RepoArgs& args) {
    // Without a suffix, path() addresses the repository itself. Parsing it first means that a bad
    // name fails before a connection is made.
    const auto path = TRY(parse_owner_repo(args.repo, RepoRule::AnyForge)).path();
    auto api = TRY(forge.connect(args.credential_name));
    const auto repo = TRY(api.get_object(path));
    // Forks and open issues go through key_among as stars do, because their names vary between
    // forges too. Text members that may be absent get a placeholder, so a repository without a
    // description or language still prints in full.
    return api.read_answer(
        path, fmt::format("仓库 {} {}\n  描述: {}\n  ★{} · forks {} · open_issues {}\n  默认分支: {} · 主语言: {}\n"
                          "  updated: {}\n  url: {}",
                          text_at(repo, "full_name"), visibility_mark(repo), text_at(repo, "description", "(无)"),
                          stars_of(repo), count_at(repo, key_among(repo, "forks_count", "forks")),
                          count_at(repo, key_among(repo, "open_issues_count", "open_issues")),
                          text_at(repo, "default_branch"), text_at(repo, "language", "(未知)"),
                          text_at(repo, "updated_at", ""), text_at(repo, "html_url", "")));
}

Builtin git_repo_get(const Hosting& frame) {
    return {.name = "git_repo_get",
            .description =
                "取单个仓库详情（Gitee / GitHub / GitCode 通用）：star/fork/默认分支/语言/open_issues 等。"
                "repo 传 owner/repo。",
            .input_schema = multi_platform_schema({{"repo", text_property(repo_in_full)}}, {"repo"}),
            .read_only = true,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, get_repo)};
}

std::string rate_limit_line(Connection& api) {
    // A failure here is swallowed on purpose of the fallback value: the counts then read 0/0 and
    // the account details are still returned.
    const auto limits = api.get_object("/rate_limit").value_or(Json());
    const auto& core = member(member(limits, "resources"), "core");
    return fmt::format("\n  rate_limit (core): {}/{}", count_at(core, "remaining"), count_at(core, "limit"));
}

// Reads the account first, and a failure there ends the call. Only on GitHub does a second request
// follow, for the rate limit, over the same connection.
Result<ToolOutput> user_info(const Forge& forge, const UserInfoArgs& args) {
    auto api = TRY(forge.connect(args.credential_name));
    const auto user = TRY(api.get_object("/user"));
    return api.read_answer(
        "/user",
        fmt::format(
            "{} 账号:\n  login: {}\n  name: {}\n  email: {}\n  public_repos: {}\n  followers: {}\n  html_url: {}{}",
            forge.label(), text_at(user, "login"), text_at(user, "name", "(无)"), text_at(user, "email", "(未公开)"),
            count_at(user, "public_repos"), count_at(user, "followers"), text_at(user, "html_url", ""),
            forge.is_github() ? rate_limit_line(api) : ""));
}

Builtin git_user_info(const Hosting& frame) {
    return {.name = "git_user_info",
            .description =
                "当前 token 账号信息（Gitee / GitHub / GitCode 通用）：login / name / public_repos / followers 等。"
                "平台由 credential_name 自动推断。",
            .input_schema = multi_platform_schema(),
            .read_only = true,
            .group = gate::tool_groups::remote_git,
            .prepare = platform_check(frame),
            .run = on_any_platform(frame, user_info)};
}

}  // namespace

// A repository tool becomes available only by being listed here, since its builder is local to
// this translation unit.
std::vector<Builtin> repository_tools(const Hosting& frame) {
    return {git_repo_list(frame), git_repo_search(frame), git_repo_get(frame), git_user_info(frame)};
}

}  // namespace tavik::forges::hosting
