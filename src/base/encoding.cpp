/*
 * Converts bytes to and from hex, base32, base64 and percent-encoded text. The base32 and base64
 * functions share one method: input is shifted into `pending` from the right, `bits` counts what
 * is not yet written, and output is taken as soon as enough bits are there. Bits that fall off the
 * top of `pending` have been written by then. The hex, base32 and base64 decoders stop at a bad
 * symbol, while percent_decode copies what is no escape.
 */
#include "base/encoding.h"

#include <algorithm>

#include "base/text.h"

namespace tavik {
namespace {

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<char> hex_pair(std::string_view digits) {
    if (digits.size() < 2) return std::nullopt;
    const auto high = hex_digit_value(digits[0]);
    const auto low = hex_digit_value(digits[1]);
    if (!high || !low) return std::nullopt;
    return static_cast<char>(*high << 4 | *low);
}

}  // namespace

std::string hex_encode(std::string_view bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) text += {digits[byte >> 4], digits[byte & 0xF]};
    return text;
}

std::optional<std::string> hex_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 2);
    // An odd digit at the end makes hex_pair fail, so the loop returns before it could remove two
    // characters from one.
    for (; !text.empty(); text.remove_prefix(2)) {
        const auto byte = hex_pair(text);
        if (!byte) return std::nullopt;
        bytes += *byte;
    }
    return bytes;
}

// The alphabet needs at least 32 symbols, as the index runs from 0 to 31. No padding is written.
std::string base32_encode(std::string_view bytes, std::string_view alphabet) {
    std::string symbols;
    uint32_t pending = 0;
    int bits = 0;
    for (const unsigned char byte : bytes) {
        pending = pending << 8 | byte;
        for (bits += 8; bits >= 5; bits -= 5) symbols += alphabet[pending >> (bits - 5) & 31];
    }
    // The last bits are filled with zeros on the right: the byte 0xFF gives symbol 31, and its
    // remaining 111 becomes 11100, symbol 28.
    if (bits > 0) symbols += alphabet[pending << (5 - bits) & 31];
    return symbols;
}

// The error is the position of the first symbol outside the alphabet. Bits left over at the end
// are dropped: two symbols carry 10 bits and give one byte.
tl::expected<std::string, size_t> base32_decode(std::string_view symbols, std::string_view alphabet) {
    std::string bytes;
    // Never grows, so that no copy of secret bytes is left behind in freed memory.
    bytes.reserve(symbols.size() * 5 / 8 + 1);
    uint32_t pending = 0;
    int bits = 0;
    for (size_t at = 0; at < symbols.size(); ++at) {
        const auto value = alphabet.find(symbols[at]);
        if (value == std::string_view::npos) return tl::unexpected(at);
        pending = pending << 5 | static_cast<uint32_t>(value);
        if ((bits += 5) >= 8) bytes += static_cast<char>(pending >> (bits -= 8));
    }
    return bytes;
}

std::optional<int> hex_digit_value(char digit) {
    if (is_ascii_digit(digit)) return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return std::nullopt;
}

std::string base64_encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    uint32_t pending = 0;
    int bits = 0;
    for (const unsigned char byte : bytes) {
        pending = pending << 8 | byte;
        for (bits += 8; bits >= 6; bits -= 6) text += base64_alphabet[pending >> (bits - 6) & 0x3F];
    }
    if (bits > 0) text += base64_alphabet[pending << (6 - bits) & 0x3F];
    // The negated unsigned size, taken modulo 4, is the distance to the next multiple of 4: 2
    // symbols get two "=", 3 get one and 4 get none.
    text.append(-text.size() % 4, '=');
    return text;
}

Result<std::string> base64_decode(std::string_view text) {
    // Padding is taken off only at the end, so an "=" further in fails as an invalid symbol.
    const auto symbols = strip_end(text, "=");
    std::string bytes;
    bytes.reserve(symbols.size() * 3 / 4);
    uint32_t pending = 0;
    int bits = 0;
    for (size_t offset = 0; offset < symbols.size(); ++offset) {
        const auto value = base64_alphabet.find(symbols[offset]);
        if (value == std::string_view::npos) return invalid_input("Invalid symbol at offset {}.", offset);
        pending = pending << 6 | static_cast<uint32_t>(value);
        if ((bits += 6) >= 8) bytes += static_cast<char>(pending >> (bits -= 8));
    }
    // One symbol beyond a group of four carries only 6 bits, too few for a byte.
    if (symbols.size() % 4 == 1) return invalid_input("Invalid input length: {}", symbols.size());
    // Padding must be exact: "QQ" and "QQ=" are refused, "QQ==" is taken.
    if (text.size() - symbols.size() != -symbols.size() % 4) return invalid_input("Invalid padding");
    // The unused bits must be zero, so that bytes have only one accepted spelling: "QQ==" is "A",
    // while "QR==" would leave 0001 and is refused.
    if ((pending & ((1U << bits) - 1)) != 0) return invalid_input("Invalid last symbol");
    return bytes;
}

std::string base64url_encode(std::string_view bytes) {
    auto text = base64_encode(bytes);
    text.resize(strip_end(text, "=").size());
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    return text;
}

std::string percent_encode(std::string_view bytes, std::string_view keep) {
    std::string text;
    for (const char byte : bytes) {
        if (is_ascii_alnum(byte) || contains("-._~", byte) || contains(keep, byte)) {
            text += byte;
        } else {
            // Works byte by byte, so a character of several bytes becomes several escapes: "é" in
            // UTF-8 gives "%C3%A9".
            text += fmt::format("%{:02X}", static_cast<unsigned char>(byte));
        }
    }
    return text;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    while (!text.empty()) {
        const auto escaped = text[0] == '%' ? hex_pair(text.substr(1)) : std::nullopt;
        // A "%" without two hex digits after it is copied as it is and only that one character is
        // consumed: "%zz" stays "%zz". A "+" is not turned into a space.
        bytes += escaped.value_or(text[0]);
        text.remove_prefix(escaped ? 3 : 1);
    }
    return bytes;
}

}  // namespace tavik
