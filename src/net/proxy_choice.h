#pragma once

#include <optional>

#include "net/url.h"

namespace tavik::net {

class AppProxy;

/// How one request or stream leaves the machine. By default the application's setting decides, host by host.
class ProxyChoice {
public:
    ProxyChoice() = default;

    static ProxyChoice application() { return {}; }
    /// No proxy, whatever the application's setting.
    static ProxyChoice direct() { return ProxyChoice(Kind::Direct, std::nullopt); }
    /// This proxy for every host, loopback too.
    static ProxyChoice through(Url proxy) { return ProxyChoice(Kind::Through, std::move(proxy)); }

    /// The proxy to reach `host` through, if any.
    std::optional<Url> proxy_for(const AppProxy& application, std::string_view host) const;

private:
    enum class Kind { Application, Direct, Through };

    ProxyChoice(Kind kind, std::optional<Url> proxy) : kind_(kind), proxy_(std::move(proxy)) {}

    Kind kind_ = Kind::Application;
    std::optional<Url> proxy_;
};

}  // namespace tavik::net
