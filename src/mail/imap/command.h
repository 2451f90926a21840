#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "crypto/secret.h"

// What we send: every command is composed here, and nothing from outside reaches the wire unquoted.
namespace tavik::mail::imap {

/// The longest sequence set that one command carries.
inline constexpr size_t max_sequence_set_bytes = 4000;

/// A quoted string, with backslashes and double quotes escaped. CR, LF and NUL are refused: they would end the
/// command early and let the rest be read as a command of its own.
Result<std::string> quoted_string(std::string_view text);

/// The SASL answer of XOAUTH2, Base64-encoded. Line breaks and the separator byte are refused in either part.
Result<Secret> xoauth2_initial_response(std::string_view address, const Secret& token);

/// The positive UIDs, sorted and without twins, as sequence sets ("3:5,7:9") of at most `max_bytes` each.
std::vector<std::string> uid_set_string(std::vector<int64_t> uids, size_t max_bytes = max_sequence_set_bytes);

}  // namespace tavik::mail::imap
