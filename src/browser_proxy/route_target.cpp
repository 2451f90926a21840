/*
 * Builds the scheme, host, URL and port that a request is routed by, and answers which hosts are
 * local and which site a host belongs to. `page_target` parses an address and hands it to
 * `http_target` or `connect_target`, and both pass the host through `normalize_host`.
 * `is_local_host` and `request_site_key` expect a host in that form. The tables of local networks
 * are built once and never change.
 */
#include "browser_proxy/route_target.h"

#include "base/text.h"
#include "net/registrable_site.h"

namespace tavik::browser_proxy {
namespace {

constexpr uint16_t https_port = 443;
constexpr uint16_t http_port = 80;

// A colon in a host marks an IPv6 address: "::1" becomes "[::1]", so that a port after it can be
// told apart.
std::string url_host(std::string_view host) {
    return contains(host, ':') ? fmt::format("[{}]", host) : std::string(host);
}

struct Network {
    net::IpAddress base;
    int prefix;
};

// Each text is dereferenced unchecked after parsing, so the lists may hold valid addresses only.
std::vector<Network> networks(std::initializer_list<std::pair<std::string_view, int>> list) {
    std::vector<Network> parsed;
    for (auto [text, prefix] : list) parsed.push_back({*net::IpAddress::parse(text), prefix});
    return parsed;
}

bool is_local_address(const net::IpAddress& address) {
    static const auto local_v4 = networks({{"0.0.0.0", 32},
                                           {"127.0.0.0", 8},
                                           {"10.0.0.0", 8},
                                           {"172.16.0.0", 12},
                                           {"192.168.0.0", 16},
                                           {"169.254.0.0", 16},
                                           {"100.64.0.0", 10}});
    static const auto local_v6 = networks({{"::", 128}, {"::1", 128}, {"fe80::", 10}, {"fc00::", 7}});
    // The table is chosen after unmapping, so the family of the unwrapped address counts.
    auto plain = address.unmapped();
    return std::ranges::any_of(plain.is_v6 ? local_v6 : local_v4,
                               [&](const Network& network) { return plain.is_in(network.base, network.prefix); });
}

}  // namespace

// "[::1]" becomes "::1" and " Example.COM. " becomes "example.com". Trimming comes first, or a
// blank would hide the bracket or dot.
std::string normalize_host(std::string_view host) {
    host = trim(host);
    if (host.starts_with('[')) host.remove_prefix(1);
    if (host.ends_with(']')) host.remove_suffix(1);
    if (host.ends_with('.')) host.remove_suffix(1);
    return ascii_lower(host);
}

RouteTarget connect_target(std::string_view host, uint16_t port) {
    auto normalized = normalize_host(host);
    auto shown = url_host(normalized);
    auto url = port == https_port ? fmt::format("https://{}/", shown) : fmt::format("https://{}:{}/", shown, port);
    return {"https", std::move(normalized), std::move(url), port};
}

RouteTarget http_target(const net::Url& url) {
    return {ascii_lower(url.scheme()), normalize_host(url.host()), url.href(),
            url.port_or_default().value_or(http_port)};
}

Result<RouteTarget> page_target(std::string_view address) {
    auto url = net::Url::parse(address);
    if (!url) return invalid_input.direct("URL 解析失败: {}", url.error().text);
    if (url->host().empty()) return invalid_input.direct("当前页没有主机名");
    if (url->scheme() == "http") return http_target(*url);
    return connect_target(url->host(), url->port_or_default().value_or(https_port));
}

bool is_local_host(std::string_view normalized_host) {
    // An IPv6 literal has no dot, so addresses are told apart from names first.
    if (auto address = net::IpAddress::parse(normalized_host)) return is_local_address(*address);
    // "printer" and "app.localhost" are local, "example.com" isn't.
    return !contains(normalized_host, '.') || normalized_host.ends_with(".localhost");
}

std::string request_site_key(std::string_view normalized_host) {
    auto site = net::registrable_site(fmt::format("https://{}/", url_host(normalized_host)));
    return site ? normalize_host(*site) : std::string(normalized_host);
}

}  // namespace tavik::browser_proxy
