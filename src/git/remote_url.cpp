/*
 * Cuts remote URLs into host, origin and owner as plain text, and maps a host to the kind of token
 * its forge takes. Host and origin both go through `https_authority_of`, so they agree on where
 * user information ends. It returns a view into the caller's text, which must outlive it.
 */
#include "git/remote_url.h"

#include "base/text.h"

namespace tavik::git {
namespace {

constexpr std::string_view github_host = "github.com";
constexpr std::string_view gitee_host = "gitee.com";
constexpr std::string_view gitcode_host = "gitcode.com";
constexpr std::string_view former_gitcode_host = "gitcode.net";
constexpr std::string_view gitlab_host = "gitlab.com";

std::string_view before(std::string_view text, char separator) {
    // Without the separator, `find` gives npos and the whole text is returned.
    return text.substr(0, text.find(separator));
}

bool host_is_or_under(std::string_view host, std::string_view domain) {
    // "evil.example?.github.com" ends like a subdomain, but git would connect to what stands before the "?".
    if (!made_of_alnum(host, ".-")) return false;
    const auto rest = strip_suffix(host, domain);
    // "github.com" leaves nothing and "api.github.com" leaves "api.", so both pass.
    // "notgithub.com" leaves "not" and fails for want of the dot.
    return rest && (rest->empty() || rest->ends_with('.'));
}

}  // namespace

std::string_view https_authority_of(std::string_view url) {
    const auto authority = before(strip_prefix(url, "https://").value_or(url), '/');
    const auto user_and_host = rsplit_once(authority, "@");
    return user_and_host ? user_and_host->second : authority;
}

std::string https_host_of(std::string_view url) {
    return std::string(before(https_authority_of(url), ':'));
}

std::string https_origin_of(std::string_view url) {
    return fmt::format("https://{}/", https_authority_of(url));
}

std::optional<std::string> repository_owner_of(std::string_view url) {
    const auto host_and_path = split_once(strip_prefix(url, "https://").value_or(""), "/");
    if (!host_and_path) return std::nullopt;
    const auto owner_and_name = split_once(strip_end(host_and_path->second, "/"), "/");
    return owner_and_name ? non_blank(owner_and_name->first) : std::nullopt;
}

std::optional<vault::CredentialKind> forge_of_host(std::string_view host) {
    using enum vault::CredentialKind;
    constexpr std::pair<std::string_view, vault::CredentialKind> forges[] = {{github_host, GithubToken},
                                                                             {gitee_host, GiteeToken},
                                                                             {gitcode_host, GitcodeToken},
                                                                             {former_gitcode_host, GitcodeToken},
                                                                             {gitlab_host, GitlabToken}};
    // No listed domain lies under another, so the order of the table doesn't affect the result.
    for (const auto& [domain, kind] : forges) {
        if (host_is_or_under(host, domain)) return kind;
    }
    return std::nullopt;
}

std::string known_forge_hosts() {
    return join(std::array{github_host, gitee_host, gitcode_host, gitlab_host}, " / ");
}

bool needs_real_login(std::string_view host) {
    return host_is_or_under(host, gitee_host) || host_is_or_under(host, gitcode_host) || host == former_gitcode_host;
}

}  // namespace tavik::git
