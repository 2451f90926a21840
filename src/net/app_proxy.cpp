#include "net/app_proxy.h"

#include <algorithm>

#include "base/log.h"
#include "base/masking.h"
#include "base/text.h"
#include "base/user_folders.h"

namespace tavik::net {
namespace {

constexpr Logger logger{"tavik_lib::services::proxy"};

constexpr uint16_t default_socks_port = 1080;

constexpr std::string_view built_in_bypass[] = {
    "localhost",    "127.0.0.1",  "::1",          "gitee.com",         "gitcode.com",    "gitcode.net",
    "aliyuncs.com", "aliyun.com", "myqcloud.com", "cloud.tencent.com", "jianguoyun.com",
};

/// The message reaches the log, and the text may hold a password.
std::string without_login(std::string_view text) {
    const auto sides = rsplit_once(text, "@");
    return sides ? fmt::format("{}@{}", secret_mask, sides->second) : std::string(text);
}

std::string_view label_of(ChildProxyDecision::Kind kind) {
    if (kind == ChildProxyDecision::Kind::Direct) return "强制直连（命中绕过名单）";
    return kind == ChildProxyDecision::Kind::Proxy ? "走 Tavik 代理" : "沿用继承环境（未配代理）";
}

}  // namespace

Result<Url> parse_proxy_url(std::string_view text) {
    return TRY_OR(Url::parse(fmt::format("{}{}", contains(text, "://") ? "" : "http://", text)),
                  invalid_input("代理地址无效: {} ({})", without_login(text), error.text));
}

std::string proxy_address(const Url& proxy) {
    if (proxy.port()) return proxy.href();
    const bool has_login = !proxy.username().empty() || !proxy.password().empty();
    return fmt::format("{}://{}{}:{}/", proxy.scheme(),
                       has_login ? fmt::format("{}:{}@", proxy.username(), proxy.password()) : "", proxy.host(),
                       proxy.port_or_default().value_or(default_socks_port));
}

std::optional<Url> detect_system_proxy(const platform::ProxyPreferences& desktop) {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
        if (auto proxy = ok(parse_proxy_url(trim(environment_variable(name).value_or(""))))) return proxy;
    }
    const auto configured = desktop.configured_proxy();
    return configured ? ok(parse_proxy_url(*configured)) : std::nullopt;
}

EnvironmentPairs ChildProxyDecision::environment() const {
    if (kind == Kind::Inherit) return {};
    EnvironmentPairs pairs;
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        pairs.emplace_back(name, proxy_url);
    }
    return pairs;
}

void AppProxy::install(std::optional<Url> proxy, std::string_view bypass_lines) {
    const std::lock_guard lock(mutex_);
    proxy_ = std::move(proxy);
    bypass_.clear();
    for (const auto line : split_lines(bypass_lines)) {
        if (!is_blank(line)) bypass_.push_back(ascii_lower(strip(trim(line), "[]")));
    }
}

bool AppProxy::bypasses(std::string_view host) const {
    const auto bare = ascii_lower(strip(host, "[]"));
    if (const auto address = IpAddress::parse(bare); address && address->is_loopback()) return true;
    const auto covers = [&](std::string_view entry) {
        const auto subdomain = strip_suffix(bare, entry);
        return subdomain && (subdomain->empty() || subdomain->ends_with('.'));
    };
    return std::ranges::any_of(built_in_bypass, covers) || std::ranges::any_of(bypass_, covers);
}

std::optional<Url> AppProxy::proxy_for(std::string_view host) const {
    const std::shared_lock lock(mutex_);
    return bypasses(host) ? std::nullopt : proxy_;
}

ChildProxyDecision AppProxy::child_decision(std::string_view target) const {
    const auto url = Url::parse(target);
    const auto host = ascii_lower(url && !url->host().empty() ? url->host() : trim(target));
    ChildProxyDecision decision;
    const std::shared_lock lock(mutex_);
    if (bypasses(host)) {
        decision = {ChildProxyDecision::Kind::Direct};
    } else if (proxy_) {
        decision = {ChildProxyDecision::Kind::Proxy, proxy_address(*proxy_)};
    }
    logger.debug("git 子进程代理决策: host={} → {}", without_login(host), label_of(decision.kind));
    return decision;
}

}  // namespace tavik::net
