#include "net/proxy_choice.h"

#include "net/app_proxy.h"

namespace tavik::net {

std::optional<Url> ProxyChoice::proxy_for(const AppProxy& application, std::string_view host) const {
    if (kind_ == Kind::Application) return application.proxy_for(host);
    return proxy_;
}

}  // namespace tavik::net
