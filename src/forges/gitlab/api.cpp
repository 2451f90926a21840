/*
 * Turns a tool's arguments into a REST client bound to a GitLab instance or to one project in it,
 * and reads pages of lists through that client. The instance comes from the call, else from the
 * credential, else from the configured default. Two further functions judge a call by peeking at
 * its credential: one refuses a credential that is no GitLab token, the other words a warning when
 * the token would go to a foreign origin.
 */
#include "forges/gitlab/api.h"

#include "base/text.h"
#include "net/url.h"
#include "vault/gitlab_credential.h"
#include "vault/lasting_refusal.h"

namespace tavik::forges::gitlab {
namespace {

constexpr std::string_view api_suffix = "/api/v4";
constexpr size_t short_excerpt_chars = 200;

std::optional<std::string> explain_unauthorized(const net::HttpResponse& response, const Quoter& quoter) {
    if (response.status != 401) return std::nullopt;
    return fmt::format("GitLab API 401（token 失效或未授权）：{}", quoter.quote(response.body, short_excerpt_chars));
}

Dialect dialect() {
    return {.label = "GitLab",
            .token_place = TokenPlace::PrivateToken,
            .headers = {{"User-Agent", "tavik-mcp"}},
            .not_json = "GitLab 响应不是合法 JSON",
            .explain = explain_unauthorized};
}

/// With no address, that of the public instance.
Result<std::string> api_root(const Forges& forges, const std::optional<std::string>& address) {
    // The configured address skips the checks and trimming below, so it must be stored without a
    // trailing slash or the API suffix.
    if (!address) return forges.addresses.gitlab + std::string(api_suffix);
    if (!address->starts_with("https://")) {
        return invalid_input("base_url 必须以 https:// 开头（禁止明文 http）：{}", *address);
    }
    // Either would cut off the tool's own path, and turn deleting a file into deleting whatever the address names.
    if (contains(*address, '?') || contains(*address, '#'))
        return invalid_input("base_url 不能含 ? 或 #：{}", *address);
    // The slash must go first, or the suffix wouldn't match. An address ending in `/api/v4/` and
    // the same one without it thus give the same root, with the suffix once.
    const auto bare = strip_end(*address, "/");
    return fmt::format("{}{}", strip_suffix(bare, api_suffix).value_or(bare), api_suffix);
}

// Goes through `api_root` to get the same default and checks as a real client. Only scheme, host
// and port are left, so a differing path makes no foreign instance.
Result<std::string> origin_of(const Forges& forges, const std::optional<std::string>& address) {
    return TRY(net::Url::parse(TRY(api_root(forges, address)))).origin();
}

Result<vault::GitlabCredential> as_gitlab_credential(const vault::OpenCredential& credential) {
    if (credential.kind != vault::CredentialKind::GitlabToken) {
        return invalid_input("凭据「{}」的类型是 {}，GitLab 工具只接受 gitlab_token", credential.name,
                             enum_name(credential.kind));
    }
    return vault::read_gitlab_credential(credential.value);
}

// An empty address inside a success means the default instance; an error means that the credential
// couldn't be read. `foreign_instance_warning` treats the two differently.
Result<std::optional<std::string>> stored_address(const Forges& forges, const ExecContext& call,
                                                  const std::string& name) {
    const auto credential = TRY(forges.access.peek_credential(call.access, call.capability, name));
    return TRY(as_gitlab_credential(credential)).base_url;
}

// GitLab takes the whole path as one encoded segment, `group%2Fsub%2Fapp`. A numeric project id is
// refused, as it has no slash.
Result<std::string> encoded_project(std::string_view argument) {
    const auto project = trim(argument);
    if (project.empty()) return invalid_input("project 不能为空（owner/repo 或 group/subgroup/project 格式）");
    if (!contains(project, '/')) return invalid_input("project 必须含命名空间，如 owner/repo：{}", project);
    for (const auto segment : split(project, "/")) {
        if (!is_path_name(segment)) return invalid_input("project 段含非法字符：{}（仅允许字母数字 + ._-）", segment);
    }
    return path_segment("project", project);
}

// On the last page GitLab sends the header empty.
bool names_next_page(const net::HttpResponse& response) {
    const auto next = non_blank(response.header("x-next-page"));
    return next && *next != "0";
}

}  // namespace

Result<RestClient> open_account(const Forges& forges, ExecContext& call, const AccountArgs& args) {
    auto credential = TRY(as_gitlab_credential(TRY(forges.credential(call, args.credential_name))));
    // A blank `base_url` counts as not given, so the credential's own address still applies.
    const auto given = non_blank(args.base_url);
    auto root = TRY(api_root(forges, given ? given : credential.base_url));
    return RestClient(forges.http, call, args.credential_name, std::move(credential.token), std::move(root), dialect());
}

Result<RestClient> open_project(const Forges& forges, ExecContext& call, const ProjectArgs& args) {
    const auto account = TRY(open_account(forges, call, args));
    return account.at(account.url("/projects/" + TRY(encoded_project(args.project))));
}

std::optional<std::string> foreign_instance_warning(const Forges& forges, const ExecContext& call, const Json& args) {
    const auto name = string_at(args, "credential_name");
    const auto given = non_blank(string_at(args, "base_url"));
    if (!name || !given) return std::nullopt;

    const auto target = origin_of(forges, given);
    const auto stored = stored_address(forges, call, *name);
    // Without a target origin there is nothing to compare, and a lasting refusal dooms the call
    // whatever the user says. Other errors go on to a warning.
    if (!target || (!stored && vault::is_lasting_refusal(stored.error()))) return std::nullopt;

    // The placeholder equals no origin, so an instance that can't be determined leads to a
    // question and not to silence.
    const auto own = stored ? origin_of(forges, *stored).value_or("未知") : "未知";
    if (own == *target) return std::nullopt;
    return fmt::format("凭据「{}」将被发往 {}，而它所属的实例是 {}", *name, *target, own);
}

std::function<Status(gate::ExecContext&, Json&)> gitlab_credential_check(const Forges& forges) {
    return [&forges](gate::ExecContext& call, Json& args) -> Status {
        const auto credential = TRY(forges.peek(call, args));
        // This also parses the value, so a malformed GitLab credential is refused here too. A call
        // for which `peek` finds no credential passes.
        if (credential) TRY(as_gitlab_credential(*credential));
        return {};
    };
}

bool is_path_name(std::string_view name) {
    return made_of_alnum(name, "._-");
}

Result<Page> get_page(RestClient& client, std::string path) {
    const auto response = TRY(client.send({.path = std::move(path)}));
    const auto items = TRY_OR(parse_json(response.body), executor_failed("GitLab 响应不是 JSON: {}", error.text));
    if (!items.is_array()) {
        return executor_failed("GitLab 响应不是数组: {}", client.quote(response, short_excerpt_chars));
    }
    // Whether more follows is read from its own header and not worked out from the total, which
    // GitLab omits for very large lists.
    return Page{elements(items), number_header(response, "x-total"), names_next_page(response)};
}

Result<ToolOutput> list_project_page(const Forges& forges, ExecContext& call, const ListRefArgs& args, std::string path,
                                     std::initializer_list<QueryParam> filters, const Listing& listing) {
    auto project = TRY(open_project(forges, call, args));
    // The same `Paging` shapes the request and the text, so the two agree on the page.
    const auto paging = Paging::of(args.per_page, args.page);
    const auto page = TRY(get_page(project, with_query(on_page(paging, std::move(path)), filters)));
    return project.answer(page_text(paging, page, listing));
}

}  // namespace tavik::forges::gitlab
