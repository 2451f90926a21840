#include "maintenance/live_tests/forge_probes.h"

#include "base/encoding.h"
#include "base/text.h"
#include "vault/gitlab_credential.h"

namespace tavik::maintenance {
namespace {

constexpr const char* unknown_login = "(未知)";

using NameFields = std::initializer_list<std::string_view>;

/// The first of the fields that holds a text.
Result<std::optional<std::string>> login_in(const ProbeAnswer& answer, NameFields fields) {
    const auto user = TRY_OR(parse_json(answer.body), http_error("error decoding response body: {}", error.text));
    for (const auto field : fields) {
        if (auto login = string_at(user, field)) return login;
    }
    return std::nullopt;
}

Result<TestOutcome> ask_for_user(const ProbeContext& context, std::string_view forge, std::string url,
                                 net::Headers headers, NameFields fields) {
    const auto answer = TRY(context.get({std::move(url), std::move(headers), ReadBody::OnSuccess}));
    if (!answer.ok())
        return answer.outcome(false, fmt::format("{} API 返回 {}（token 可能已失效）", forge, answer.status));
    const auto login = TRY(login_in(answer, fields));
    return answer.outcome(true, fmt::format("{} 登录有效 · 账号 {}", forge, login.value_or(unknown_login)), login);
}

}  // namespace

Result<TestOutcome> probe_github_token(const ProbeContext& context, const Secret& token) {
    return ask_for_user(context, "GitHub", context.services.github + "/user",
                        {{"Authorization", "Bearer " + token.expose()},
                         {"User-Agent", probe_user_agent},
                         {"Accept", "application/vnd.github+json"}},
                        {"login"});
}

Result<TestOutcome> probe_gitee_token(const ProbeContext& context, const Secret& token) {
    const auto url = fmt::format("{}/user?access_token={}", context.services.gitee, percent_encode(token.expose()));
    return ask_for_user(context, "Gitee", url, {}, {"login"});
}

Result<TestOutcome> probe_gitcode_token(const ProbeContext& context, const Secret& token) {
    return ask_for_user(context, "GitCode", context.services.gitcode + "/user",
                        {{"Authorization", "Bearer " + token.expose()}}, {"login", "name"});
}

Result<TestOutcome> probe_gitlab_token(const ProbeContext& context, const Secret& value) {
    const auto account = vault::read_gitlab_credential(value);
    const std::string base(strip_end(account.base_url.value_or(context.services.gitlab), "/"));
    const auto instance = strip_prefix(base, "https://").value_or(base);
    const auto answer = TRY(context.get({base + "/api/v4/user",
                                         {{"PRIVATE-TOKEN", account.token.expose()}, {"User-Agent", probe_user_agent}},
                                         ReadBody::OnSuccess}));
    if (!answer.ok()) {
        return answer.outcome(
            false, fmt::format("GitLab API 返回 {}（{}）：token 失效，或实例 URL 配置有误", answer.status, instance));
    }
    const auto login = TRY(login_in(answer, {"username"}));
    return answer.outcome(true, fmt::format("GitLab 登录有效（{}）· 账号 {}", instance, login.value_or(unknown_login)),
                          login);
}

}  // namespace tavik::maintenance
