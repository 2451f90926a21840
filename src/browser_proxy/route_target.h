#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::browser_proxy {

/// What a request is routed by.
struct RouteTarget {
    std::string scheme;  ///< In lower case.
    std::string host;    ///< As `normalize_host` leaves it.
    std::string url;
    uint16_t port = 0;
};

/// Trimmed, without brackets and one final dot, in ASCII lower case.
std::string normalize_host(std::string_view host);

}  // namespace tavik::browser_proxy
