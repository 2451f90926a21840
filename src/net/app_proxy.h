#pragma once

#include <shared_mutex>
#include <vector>

#include "base/process.h"
#include "net/url.h"
#include "platform/proxy_preferences.h"

namespace tavik::net {

/// A proxy's address as people write it: "http://" may be left out.
Result<Url> parse_proxy_url(std::string_view text);
/// The proxy URL with its port spelled out, since libcurl and git would take 1080 where a web URL means 80.
std::string proxy_address(const Url& proxy);

/// From the proxy environment variables, then the desktop's settings.
std::optional<Url> detect_system_proxy(const platform::ProxyPreferences& desktop);

/// What a child process such as git or cargo is told about proxies.
struct ChildProxyDecision {
    enum class Kind { Direct, Proxy, Inherit };

    Kind kind = Kind::Inherit;
    std::string proxy_url;  ///< Empty unless the kind is `Proxy`.

    /// The variables that carry the decision; none for `Inherit`.
    EnvironmentPairs environment() const;
};

/// How the program's own traffic reaches the internet. Until something is installed, it goes directly.
class AppProxy {
public:
    /// `bypass_lines` names a host on each line; these and their subdomains are reached directly.
    void install(std::optional<Url> proxy, std::string_view bypass_lines);

    /// Never a proxy for loopback. `host` is a URL's host: an IPv6 address may have its brackets.
    std::optional<Url> proxy_for(std::string_view host) const;
    /// `target` is a URL or a bare host.
    ChildProxyDecision child_decision(std::string_view target) const;

private:
    bool bypasses(std::string_view host) const;

    mutable std::shared_mutex mutex_;
    std::optional<Url> proxy_;
    std::vector<std::string> bypass_;
};

}  // namespace tavik::net
