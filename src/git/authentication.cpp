/*
 * Turns a stored credential and a remote URL into the environment that lets git authenticate.
 * `GitLogin::open` picks the user name, extracts the token, registers the secret forms for masking
 * and then has `git_auth_env` build the variables; the `GitLogin` must live until the git runs
 * that use its `env()` are over. Separately, `foreign_host_warning` compares the credential's
 * forge with the URL before a call runs, so that the user can be asked.
 */
#include "git/authentication.h"

#include "base/encoding.h"
#include "base/text.h"
#include "git/remote_url.h"
#include "vault/gitlab_credential.h"
#include "vault/lasting_refusal.h"

namespace tavik::git {
namespace {

/// The address that a token of a self-hosted GitLab stores.
std::optional<std::string> own_instance_of(const vault::OpenCredential& credential) {
    if (credential.kind != vault::CredentialKind::GitlabToken) return std::nullopt;
    return vault::read_gitlab_credential(credential.value).base_url;
}

// A GitLab token that stores an address is compared with that address alone. Other credentials,
// and a GitLab token without one, are judged by the forge known for the URL's host.
bool is_own_forge(const vault::OpenCredential& credential, std::string_view url) {
    if (const auto instance = own_instance_of(credential)) {
        return equals_ignoring_ascii_case(https_authority_of(*instance), https_authority_of(url));
    }
    return forge_of_host(ascii_lower(https_host_of(url))) == credential.kind;
}

}  // namespace

Secret token_from_credential_value(const Secret& value) {
    auto token = string_at(parse_json(value.expose()).value_or(Json()), "token");
    return token ? Secret(std::move(*token)) : value;
}

// An explicit name wins. Next comes the host: where no real login is needed, the fixed name is
// used and `account` is ignored. Only the remaining hosts need `account`, and without it the call
// fails here, before git runs.
Result<std::string> git_username_for(const std::optional<std::string>& given, std::string_view url,
                                     const std::optional<std::string>& account) {
    if (auto name = non_blank(given)) return std::move(*name);
    const auto host = ascii_lower(https_host_of(url));
    if (!needs_real_login(host)) return "x-access-token";
    if (auto name = non_blank(account)) return std::move(*name);
    return invalid_input(
        "{} 要求 token URL 的用户名是 token 属主的真实登录名（x-access-token 会被拒）。当前凭据未填写 account 字段："
        "请在 tavik 凭据管理中补填登录名，或本次调用显式传 username 参数。",
        host);
}

// The payload of an HTTP Basic header: user "u" and token "t" give "u:t", encoded as "dTp0".
Secret git_basic_credential(std::string_view user, const Secret& token) {
    const Secret pair(fmt::format("{}:{}", user, token.expose()));
    return Secret(base64_encode(pair.expose()));
}

GitEnv git_auth_env(const net::AppProxy& proxy, std::string_view url, std::string_view user, const Secret& token) {
    const auto decision = proxy.child_decision(url);
    const auto origin = https_origin_of(url);

    GitEnv config{{"credential.helper", ""}};
    // The origin in the key limits the header to requests to that origin, so git doesn't send the
    // token to another host.
    config.emplace_back(fmt::format("http.{}.extraheader", origin),
                        "Authorization: Basic " + git_basic_credential(user, token).expose());
    // With `Inherit` no proxy entry is written, and git follows whatever proxy settings it finds.
    if (decision.kind != net::ChildProxyDecision::Kind::Inherit) {
        config.emplace_back(fmt::format("http.{}.proxy", origin), decision.proxy_url);
    }

    // git reads the pairs numbered from 0 to one less than the count, so count and numbering must
    // agree. Without a proxy entry there are two pairs, numbered 0 and 1; with one there are
    // three.
    GitEnv env{{"GIT_CONFIG_COUNT", std::to_string(config.size())}};
    for (size_t i = 0; i < config.size(); ++i) {
        env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", i), std::move(config[i].first));
        env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", i), std::move(config[i].second));
    }
    std::ranges::move(decision.environment(), std::back_inserter(env));
    return env;
}

Result<GitLogin> GitLogin::open(vault::RedactionBag& secrets, const net::AppProxy& proxy,
                                const vault::OpenCredential& credential, std::string_view url,
                                const std::optional<std::string>& username) {
    const auto user = TRY(git_username_for(username, url, credential.account));
    const auto token = token_from_credential_value(credential.value);
    // The token and its Base64 form are different strings, so masking one wouldn't hide the other.
    // Both are registered before the environment exists, and thus before git can print them.
    secrets.add(token.expose());
    secrets.add(git_basic_credential(user, token).expose());
    // A remote that was set up by hand may carry a password of its own, and its URL goes into the audit row.
    if (const auto parsed = net::Url::parse(url)) secrets.add(parsed->password());
    return GitLogin(git_auth_env(proxy, url, user, token));
}

GitLogin::~GitLogin() {
    // Wipes all values, as the one with the header isn't told apart. A moved-from login has
    // nothing left to wipe, and the new owner does it.
    for (auto& variable : env_) wipe(variable.second);
}

std::optional<std::string> foreign_host_warning(const vault::AccessChain& access, const gate::ExecContext& call,
                                                const std::string& credential_name, std::string_view url) {
    if (!url.starts_with("https://")) return std::nullopt;

    const auto credential = access.peek_credential(call.access, call.capability, credential_name);
    // A credential that could be read raises no warning on its own forge. If it couldn't be read,
    // only a lasting refusal silences the warning; after any other error the owner is unknown, so
    // the user is still asked.
    if (credential ? is_own_forge(*credential, url) : vault::is_lasting_refusal(credential.error())) {
        return std::nullopt;
    }
    return fmt::format("凭据「{}」将被发往 {}，而这不是它所属的平台", credential_name, https_origin_of(url));
}

}  // namespace tavik::git
