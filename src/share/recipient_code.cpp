#include "share/recipient_code.h"

#include "base/encoding.h"
#include "base/text.h"
#include "crypto/digest.h"

namespace tavik::share {
namespace {

constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::string_view prefix = "tavik1";
constexpr size_t key_size = 32;
constexpr size_t check_size = 2;
constexpr size_t group_size = 8;

std::string check_of(std::string_view key) {
    return crypto::digest(crypto::Hash::Sha256, key).substr(0, check_size);
}

std::string base32(std::string_view bytes) {
    std::string text;
    uint32_t pending = 0;
    int bits = 0;
    for (const auto byte : bytes) {
        pending = (pending << 8) | static_cast<uint8_t>(byte);
        for (bits += 8; bits >= 5; bits -= 5) text.push_back(alphabet[(pending >> (bits - 5)) & 31]);
    }
    if (bits > 0) text.push_back(alphabet[(pending << (5 - bits)) & 31]);
    return text;
}

std::string utf8_of(char32_t c) {
    std::string text;
    append_utf8(text, c);
    return text;
}

}  // namespace

std::string recipient_code_format(std::string_view public_key) {
    const auto symbols = base32(std::string(public_key) + check_of(public_key));
    std::string code(prefix);
    for (size_t at = 0; at < symbols.size(); at += group_size) code += "-" + symbols.substr(at, group_size);
    return code;
}

std::string normalize_recipient_code(std::string_view text) {
    std::string normalized;
    for (const auto c : to_code_points(text)) {
        if (c == U'-' || is_blank(utf8_of(c))) continue;
        char32_t kept = c;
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

    std::string bytes;
    uint32_t pending = 0;
    int bits = 0;
    for (const auto c : to_code_points(*rest)) {
        const auto value = c < 128 ? alphabet.find(static_cast<char>(c)) : std::string_view::npos;
        if (value == std::string_view::npos) {
            return share_failure(ShareError::message(fmt::format("收件人码里有非法字符: {}", utf8_of(c))));
        }
        pending = (pending << 5) | static_cast<uint32_t>(value);
        if ((bits += 5) >= 8) {
            bytes.push_back(static_cast<char>((pending >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    if (bytes.size() != key_size + check_size) {
        return share_failure(ShareError::message("收件人码长度不对，可能少抄或多抄了字符"));
    }
    auto key = bytes.substr(0, key_size);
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
