#pragma once

#include <string>
#include <string_view>

#include "share/share_error.h"

// A recipient code is the text form of an X25519 public key that people pass to each other:
// "tavik1-" and the key with a 16-bit SHA-256 check in Crockford's base 32, in groups of eight.
namespace tavik::share {

std::string recipient_code_format(std::string_view public_key);

/// Drops white space and hyphens, upper-cases ASCII letters, and reads I and L as 1 and O as 0.
std::string normalize_recipient_code(std::string_view text);

/// The 32-byte key. Failures are of the kind Message.
ShareResult<std::string> parse_recipient_code(std::string_view text);

/// The stored form: 64 hexadecimal digits. Failures are of the kind Custom.
Result<std::string> parse_public_key_hex(std::string_view text);

}  // namespace tavik::share
