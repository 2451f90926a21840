#include "browser_proxy/route_target.h"

#include "base/text.h"

namespace tavik::browser_proxy {

std::string normalize_host(std::string_view host) {
    host = trim(host);
    if (host.starts_with('[')) host.remove_prefix(1);
    if (host.ends_with(']')) host.remove_suffix(1);
    if (host.ends_with('.')) host.remove_suffix(1);
    return ascii_lower(host);
}

}  // namespace tavik::browser_proxy
