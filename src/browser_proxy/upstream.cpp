/*
 * Turns the upstream proxy address a user types into a URL with a supported scheme, a host and an
 * explicit port. Its error messages quote the address with the password masked.
 */
#include "browser_proxy/upstream.h"

#include "base/masking.h"
#include "base/text.h"

namespace tavik::browser_proxy {

std::string hide_upstream_password(std::string_view text) {
    auto start = text.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    // Stops at the path, query or fragment, so an "@" there isn't taken for the end of a login.
    auto authority = text.substr(start, text.find_first_of("/?#", start) - start);
    // The last "@" ends the login, so in "u:p@ss@host:1" all of "p@ss" is masked.
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(text);
    auto password_start = start + colon + 1;
    return fmt::format("{}{}{}", text.substr(0, password_start), secret_mask, text.substr(start + at));
}

Result<std::optional<net::Url>> parse_upstream(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    auto full = contains(text, "://") ? std::string(text) : "http://" + std::string(text);
    auto shown = hide_upstream_password(text);
    auto url = net::Url::parse(full);
    if (!url) return invalid_input.direct("上游代理地址无效：{}（{}）", shown, url.error().text);
    if (!is_one_of(url->scheme(), {"http", "socks5", "socks5h"})) {
        return invalid_input.direct("不支持的上游代理协议「{}」，请用 http:// 或 socks5://", url->scheme());
    }
    if (url->host().empty()) return invalid_input.direct("上游代理地址缺少主机：{}", shown);
    // The parser drops a scheme's default port, so http's 80 reads as no port at all.
    if (!url->port()) return invalid_input.direct("上游代理地址请写明端口，如 127.0.0.1:7890（当前：{}）", shown);
    return std::optional<net::Url>(*url);
}

}  // namespace tavik::browser_proxy
