/*
 * Carries the requests of the hosting tools to GitHub, Gitee or GitCode and words what comes back.
 * A Forge picks the dialect and base address of its platform and yields a Connection, which keeps
 * the platform because headers, shown paths and refusal texts depend on it. Reads go through one
 * method that singles out an exhausted rate limit before the body is parsed as an object or a
 * page. Deletion inspects the raw response itself, so that it can add a hint to a refusal.
 */
#include "forges/hosting/api.h"

#include "base/text.h"

namespace tavik::forges::hosting {
namespace {

constexpr int forbidden = 403;

// Whatever is neither GitHub nor Gitee gets the GitCode address, so a new platform needs its own
// branch here. The result refers into `addresses` and is valid only as long as that is.
const std::string& base_address(const net::ServiceAddresses& addresses, Platform platform) {
    if (platform == Platform::GitHub) return addresses.github;
    return platform == Platform::Gitee ? addresses.gitee : addresses.gitcode;
}

using Header = net::Headers::value_type;

const Header json_type{"Content-Type", "application/json;charset=UTF-8"};
const Header user_agent{"User-Agent", "tavik-mcp"};
const net::Headers github_media{{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}};

/// Besides the token, the headers of a complete write, which judges the answer by its status alone.
net::Headers write_headers(Platform platform) {
    if (platform == Platform::Gitee) return {json_type};
    net::Headers headers{json_type, user_agent};
    if (platform == Platform::GitHub) headers.insert(headers.end(), github_media.begin(), github_media.end());
    return headers;
}

/// Besides the token, the headers of a request whose answer a tool reads itself. GitHub's has no type of its own, so a
/// body is sent as plain JSON.
net::Headers request_headers(Platform platform) {
    if (platform != Platform::GitHub) return {json_type};
    // A copy, so that adding the user agent leaves the shared constant as it was.
    auto headers = github_media;
    headers.push_back(user_agent);
    return headers;
}

// Headers win over the body. If `total_count` is present as a header, `x-total-count` isn't looked
// at, even when the former holds no number; the body is asked next.
std::optional<int64_t> total_of(const net::HttpResponse& response, const Json& body) {
    const auto announced = number_header(response, response.header("total_count") ? "total_count" : "x-total-count");
    if (announced) return announced;
    const auto counted = int_at(body, "total_count");
    // An empty optional compares as less than 0, so a missing count and a negative one such as -1
    // both end as "unknown".
    return counted >= 0 ? counted : std::nullopt;
}

std::string_view repo_delete_hint(Platform platform) {
    if (platform == Platform::GitHub) {
        return "\n  ↳ 删仓库要求 token 含 delete_repo scope。去 GitHub → Settings → Developer settings → PAT 勾上 "
               "delete_repo 后重新导入凭据。";
    }
    return "\n  ↳ 403 多半是当前账号对该仓库不是管理员 / 拥有者（这两家没有独立的删除 scope）。"
           "确认凭据对应的账号有权删这个仓库。";
}

}  // namespace

Result<net::HttpResponse> Connection::read(const std::string& path, std::string_view rate_advice) {
    auto response = TRY(exchange({.path = path}));
    if (response.ok()) return response;
    // Only a 403 that also reports 0 remaining requests counts as a rate limit. Without that
    // header the optional is empty, which differs from 0, so the response is treated as an
    // ordinary refusal.
    if (response.status != forbidden || number_header(response, "x-ratelimit-remaining") != 0) return refusal(response);
    return executor_failed("{} API 限流（rate limit 用尽）：{}", label_of(platform_), rate_advice);
}

Result<Json> Connection::get_object(const std::string& path) {
    return json_of(TRY(read(path, "请稍后重试或更换 token。")));
}

Result<Page> Connection::get_page(const std::string& path) {
    const auto response = TRY(read(path, "请稍后重试或更换 token / 检查配额。"));
    const auto body = TRY(json_of(response));
    // Some answers are a bare array, others an object that wraps it. With {"total_count": 2,
    // "items": [...]} the page takes `items`, and total_of can still read 2 from the same body.
    const auto& items = body.is_array() ? body : member(body, "items");
    if (!items.is_array()) {
        return executor_failed("{} 响应不是数组也不含 items: {}", label_of(platform_),
                               quote(response, short_excerpt_chars));
    }
    // A further page is recognised by the Link header alone; when that header is missing, the page
    // counts as the last.
    return Page{elements(items), total_of(response, body),
                contains(response.header("link").value_or(""), "rel=\"next\"")};
}

std::string Connection::path_as_sent(std::string_view path) const {
    if (platform_ != Platform::Gitee) return std::string(path);
    // "/a" becomes "/a?access_token=***" and "/a?page=2" becomes "/a?page=2&access_token=***".
    // This text is for display only; requests are sent with the path as the caller gave it.
    return fmt::format("{}{}access_token=***", path, contains(path, '?') ? '&' : '?');
}

ToolOutput Connection::read_answer(std::string_view path, std::string text) const {
    return answer_as(platform_ == Platform::Gitee ? "GET " + url(path_as_sent(path)) : command_line("GET", path),
                     std::move(text));
}

Result<ToolOutput> Connection::list(const std::string& path, const Paging& paging, const Listing& listing) {
    return read_answer(path, page_text(paging, TRY(get_page(path)), listing));
}

Result<Json> Connection::write(std::string method, std::string path, Json body) {
    const auto response = TRY(send({.method = std::move(method),
                                    .path = std::move(path),
                                    .body = std::move(body),
                                    .header_set = write_headers(platform_)}));
    // A failed request has already returned through TRY. Callers must expect a null value here,
    // even after a success.
    return parse_json(response.body).value_or(Json());
}

Result<Json> Connection::post(std::string path, Json body, std::optional<net::Headers> headers) {
    // Headers given by the caller replace the platform's set as a whole; they aren't added to it.
    return fetch({.method = "POST",
                  .path = std::move(path),
                  .body = std::move(body),
                  .header_set = headers ? std::move(headers) : request_headers(platform_)});
}

Result<ToolOutput> Connection::remove(const std::string& path, std::string done) {
    // Uses exchange rather than send, so that a refused deletion comes back as a response whose
    // status can be quoted and, for a 403, explained.
    const auto response = TRY(exchange({.method = "DELETE", .path = path, .header_set = request_headers(platform_)}));
    if (response.ok()) return answer_as(command_line("DELETE", path_as_sent(path)), std::move(done));
    return executor_failed("{} API 返回 {}{}", label_of(platform_),
                           net::status_and_quote(response, quoter(), short_excerpt_chars),
                           response.status == forbidden ? repo_delete_hint(platform_) : "");
}

Dialect Forge::dialect() const {
    // These are the headers of a read; writes name their own sets.
    Dialect dialect{.label = label(),
                    .token_place = is_gitee() ? TokenPlace::AccessToken : TokenPlace::Bearer,
                    .headers = {user_agent},
                    .not_json = fmt::format("{} 响应不是 JSON", label())};
    if (is_github()) dialect.headers.insert(dialect.headers.end(), github_media.begin(), github_media.end());
    return dialect;
}

Result<Connection> Forge::connect(const std::string& credential_name, Dialect dialect) const {
    // A reference into `forges.addresses`, used before this call returns.
    const auto& base = base_address(forges.addresses, platform);
    return Connection(TRY(forges.connect(call, credential_name, base, std::move(dialect))), platform);
}

Result<ToolOutput> list_below_repo(const Forge& forge, const ListRefArgs& args, std::string_view below,
                                   std::initializer_list<QueryParam> filters, const Listing& listing) {
    // The path is complete before connect runs, so a malformed repository is refused without using
    // the credential. The same paging goes into the query and into the wording of the result.
    const auto path =
        with_query(on_page(args.paging(), TRY(parse_owner_repo(args.repo, RepoRule::AnyForge)).path(below)), filters);
    return TRY(forge.connect(args.credential_name)).list(path, args.paging(), listing);
}

std::string json_field_text(const Json& object, std::string_view key) {
    const auto& value = member(object, key);
    // The number 42 gives "42", and the string "I8ABCD" is taken over without quotes.
    return value.is_number() ? dump_json(value) : as_string(value).value_or("?");
}

std::string html_url_or_unknown(const Json& object) {
    return text_at(object, "html_url", "(unknown)");
}

}  // namespace tavik::forges::hosting
