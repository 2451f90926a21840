#include "browser/passwords/matching.h"

#include "base/text.h"
#include "browser/passwords/passwords.h"
#include "net/registrable_site.h"
#include "net/url.h"
#include "vault/credential_kind.h"

namespace tavik::browser {
namespace {

std::string lower(std::string_view text) {
    return to_lower(text);
}

bool totp_set(const vault::GenericPwValue& value, bool trim) {
    if (!value.totp_secret) return false;
    const auto& text = value.totp_secret->expose();
    if (!trim) return !text.empty();
    return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

}  // namespace

/// Whether one of the value's addresses is of that site.
bool value_of_site(const vault::GenericPwValue& value, const std::string& site) {
    if (value.url && net::registrable_site(*value.url) == site) return true;
    return std::ranges::any_of(value.urls, [&](const std::string& url) { return net::registrable_site(url) == site; });
}

bool credential_matches_page(const vault::GenericPwValue& value, std::string_view page) {
    const auto site = net::registrable_site(page);
    return site && value_of_site(value, *site);
}

Result<std::string> check_fill_site(const vault::GenericPwValue& value, std::string_view page) {
    const auto site = net::registrable_site(page);
    if (!site) return invalid_input("无效的网站地址");
    if (value_of_site(value, *site)) return *site;
    const auto stored = value.url ? net::registrable_site(*value.url) : std::nullopt;
    return permission_denied("当前页站点 {} 与凭据站点 {} 不一致，已拒绝填充（反钓鱼）", *site,
                             stored.value_or("（无）"));
}

Status check_fill_target(std::string_view current, std::string_view confirmed) {
    const auto now = net::Url::parse(current);
    if (!now) return invalid_input("无效的网页地址");
    const auto wanted = net::Url::parse(confirmed);
    if (!wanted) return invalid_input("无效的确认地址");
    if (!now->is_http() || now->href() != wanted->href()) {
        return permission_denied("网页已变化，请重新选择账号并确认填充");
    }
    return {};
}

Result<std::vector<MatchedCredential>> credentials_for_page(const vault::CredentialRows& rows,
                                                            const vault::EncryptionService& encryption,
                                                            std::string_view page) {
    std::vector<MatchedCredential> matched;
    // The page's site once, not once for each stored login.
    const auto site = net::registrable_site(page);
    if (!site) return matched;
    const auto key = encryption.vault_key();
    for (const auto& row : TRY(rows.all())) {
        if (row.kind != vault::CredentialKind::GenericPassword) continue;
        auto opened = key.decrypt_credential_value(row.value);
        if (!opened) continue;
        auto value = vault::parse_generic_password_value(*opened);
        if (!value || !value_of_site(*value, *site)) continue;
        matched.push_back({row.id, row.name, row.account, row.remark, totp_set(*value, false)});
    }
    return matched;
}

Result<std::vector<MatchedCredential>> Passwords::match_credentials(const std::string& origin_url) {
    TRY(shared_.app_lock.require_app_unlocked());
    return credentials_for_page(needs_.rows, needs_.encryption, origin_url);
}

Result<std::vector<SearchedCredential>> Passwords::search_credentials(const std::string& origin_url,
                                                                      const std::string& query) {
    TRY(shared_.app_lock.require_app_unlocked());
    const auto needle = lower(trim(query));
    const auto contains = [&](std::string_view text) { return lower(text).find(needle) != std::string::npos; };
    std::vector<SearchedCredential> found;
    const auto key = needs_.encryption.vault_key();
    for (const auto& row : TRY(needs_.rows.all())) {
        if (row.kind != vault::CredentialKind::GenericPassword) continue;
        auto opened = key.decrypt_credential_value(row.value);
        if (!opened) continue;
        auto value = vault::parse_generic_password_value(*opened);
        if (!value) continue;
        std::vector<std::string> urls;
        if (value->url) urls.push_back(*value->url);
        urls.insert(urls.end(), value->urls.begin(), value->urls.end());
        const bool kept = needle.empty() || contains(row.name) || (row.account && contains(*row.account)) ||
                          (row.remark && contains(*row.remark)) || (value->notes && contains(*value->notes)) ||
                          std::ranges::any_of(urls, contains) || (row.tags && std::ranges::any_of(*row.tags, contains));
        if (!kept) continue;
        found.push_back({row.id, row.name, row.account, row.remark, totp_set(*value, true), std::move(urls),
                         credential_matches_page(*value, origin_url)});
    }
    std::stable_partition(found.begin(), found.end(), [](const SearchedCredential& hit) { return hit.matched; });
    return found;
}

}  // namespace tavik::browser
