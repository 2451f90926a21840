#pragma once

#include "base/result.h"
#include "net/url.h"

namespace tavik::browser_proxy {

/// The upstream proxy as typed: "http://" may be left out, the port may not. Empty text is no upstream.
/// A failure is an invalid-input error whose text is the message to show.
Result<std::optional<net::Url>> parse_upstream(std::string_view text);

/// The text with the password of its login masked, for messages and logs.
std::string hide_upstream_password(std::string_view text);

}  // namespace tavik::browser_proxy
