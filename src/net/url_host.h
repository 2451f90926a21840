#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tavik::net {

/// The host of a web or file URL in its one canonical form: 0x7f.1 is 127.0.0.1, and a name is lower-case ASCII.
Result<std::string> parse_special_host(std::string_view text);
/// The host under any other scheme, which is only checked and escaped.
Result<std::string> parse_opaque_host(std::string_view text);

/// Escapes controls, everything beyond ASCII, and the characters in `also`. Escapes that are there stay.
std::string escape_url_part(std::string_view text, std::string_view also);

}  // namespace tavik::net
