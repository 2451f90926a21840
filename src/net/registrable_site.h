#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik::net {

/// The part of an address's host under which a name is registered (the public suffix and one label more), which
/// groups the addresses of one website. An address literal or a name without a dot is its own site; an address that
/// doesn't parse, has no host, or whose host is itself a public suffix has none.
std::optional<std::string> registrable_site(std::string_view address);

}  // namespace tavik::net
