/*
 * Turns a public key into a code that people can copy by hand, and back. Formatting appends a
 * short check to the key, encodes both and splits the symbols into groups. Parsing undoes this in
 * order: normalize, strip the prefix, decode, test the length, then compare the check, with a
 * separate message for each way to fail. The hexadecimal form has its own parser and carries no
 * check.
 */
#include "share/recipient_code.h"

#include "base/encoding.h"
#include "base/text.h"
#include "crypto/digest.h"

namespace tavik::share {
namespace {

constexpr std::string_view prefix = "tavik1";
constexpr size_t key_size = 32;
constexpr size_t check_size = 2;
constexpr size_t group_size = 8;

// The first two bytes of the digest. A wrong key matches by chance about once in 65536.
std::string check_of(std::string_view key) {
    return crypto::digest(crypto::Hash::Sha256, key).substr(0, check_size);
}

}  // namespace

std::string recipient_code_format(std::string_view public_key) {
    // Key and check make 34 bytes, or 272 bits, which need 55 symbols of five bits.
    const auto symbols = base32_encode(std::string(public_key) + check_of(public_key), crockford_base32_alphabet);
    std::string code(prefix);
    for (size_t at = 0; at < symbols.size(); at += group_size) code += "-" + symbols.substr(at, group_size);
    return code;
}

std::string normalize_recipient_code(std::string_view text) {
    std::string normalized;
    for (const auto c : to_code_points(text)) {
        if (c == U'-' || is_white_space(c)) continue;
        char32_t kept = c;
        // Upper-casing comes before the look-alikes are replaced, so that a small l becomes L and
        // then 1, and a small o becomes 0.
        if (kept >= U'a' && kept <= U'z') kept -= U'a' - U'A';
        if (kept == U'I' || kept == U'L') kept = U'1';
        if (kept == U'O') kept = U'0';
        append_utf8(normalized, kept);
    }
    return normalized;
}

ShareResult<std::string> parse_recipient_code(std::string_view text) {
    const auto normalized = normalize_recipient_code(text);
    const auto rest = strip_prefix(normalized, normalize_recipient_code(prefix));
    if (!rest) return share_failure(ShareError::message("这不是一个收件人码（应以 tavik1- 开头）"));

    const auto decoded = base32_decode(*rest, crockford_base32_alphabet);
    if (!decoded) {
        // The decoder's error is a position in the normalized text, so a letter is shown in upper
        // case whatever was typed.
        const auto shown = first_chars(rest->substr(decoded.error()), 1);
        return share_failure(ShareError::message(fmt::format("收件人码里有非法字符: {}", shown)));
    }
    const auto& bytes = *decoded;
    if (bytes.size() != key_size + check_size) {
        return share_failure(ShareError::message("收件人码长度不对，可能少抄或多抄了字符"));
    }
    auto key = bytes.substr(0, key_size);
    // The length test above guarantees that exactly the two check bytes follow the key.
    if (check_of(key) != bytes.substr(key_size)) {
        return share_failure(ShareError::message("收件人码校验失败 —— 多半是抄写时错了一个字符，请让对方重发一次"));
    }
    return key;
}

Result<std::string> parse_public_key_hex(std::string_view text) {
    if (text.size() != key_size * 2) return custom_error("公钥长度异常: {}", text.size());
    auto key = hex_decode(text);
    if (!key) return custom_error("公钥含非法字符");
    return std::move(*key);
}

}  // namespace tavik::share
