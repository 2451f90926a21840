#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// Bytes travel in std::string and std::string_view throughout the program.
namespace tavik {

/// Lower case.
std::string hex_encode(std::string_view bytes);
std::optional<std::string> hex_decode(std::string_view text);
std::optional<int> hex_digit_value(char digit);

inline constexpr std::string_view base32_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
inline constexpr std::string_view crockford_base32_alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

/// Five bits a symbol, the most significant first, unpadded: the last symbol holds what is left in its top bits.
std::string base32_encode(std::string_view bytes, std::string_view alphabet = base32_alphabet);
/// Drops the bits left over at the end unchecked. The error is the offset of the first byte outside the alphabet.
tl::expected<std::string, size_t> base32_decode(std::string_view symbols, std::string_view alphabet = base32_alphabet);

/// The standard alphabet, padded.
std::string base64_encode(std::string_view bytes);
/// Strict: no white space, and exact padding. The error's text says what is wrong.
Result<std::string> base64_decode(std::string_view text);
/// The URL-safe alphabet, unpadded.
std::string base64url_encode(std::string_view bytes);

/// Escapes every byte but letters, digits, "-._~" and those in `keep`, with upper-case digits.
std::string percent_encode(std::string_view bytes, std::string_view keep = {});
/// Leaves a "%" that starts no escape as it is.
std::string percent_decode(std::string_view text);

}  // namespace tavik
