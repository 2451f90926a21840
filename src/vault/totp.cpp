/*
 * Turns a stored seed or otpauth address into a generator, and a generator plus a time into a
 * code. An address is cut into type, label and parameters, which are applied one by one to a
 * generator that starts with the defaults; a bare seed only replaces the secret. Codes come from
 * an HMAC over the number of the current time step, cut to 31 bits and written in decimal or in
 * Steam's alphabet.
 */
#include "vault/totp.h"

#include "base/encoding.h"
#include "base/masking.h"
#include "base/text.h"

namespace tavik::vault {
namespace {

/// The truncated value has 31 bits, so no code has more digits.
constexpr unsigned max_digits = 10;
constexpr unsigned steam_digits = 5;
constexpr std::string_view steam_alphabet = "23456789BCDFGHJKMNPQRTVWXY";

/// Upper case only, and unpadded.
std::optional<Secret> base32_decode(std::string_view text) {
    // The qualified name reaches the shared decoder; unqualified, this function would call itself.
    auto bytes = tavik::base32_decode(text);
    if (!bytes) return std::nullopt;
    return Secret(std::move(*bytes));
}

// Callers pass the mask or an empty text here, so that the seed stays out of the message.
Failure bad_seed(std::string_view shown) {
    return custom_error("Secret \"{}\" is not a valid non-padded base32 string", shown);
}

Result<uint32_t> read_number(const std::string& text, uint32_t min, uint32_t max) {
    const auto number = parse_number<uint32_t>(text);
    if (!number || *number < min || *number > max) return custom_error("Could not parse \"{}\" as a number.", text);
    return *number;
}

Result<crypto::Hash> read_algorithm(const std::string& name) {
    if (name == "SHA1") return crypto::Hash::Sha1;
    if (name == "SHA256") return crypto::Hash::Sha256;
    if (name == "SHA512") return crypto::Hash::Sha512;
    return custom_error("Algorithm can only be SHA1, SHA256 or SHA512, not \"{}\"", name);
}

// Decoding comes before the split, so an escaped colon separates too: "Acme%3Abob" gives "Acme". A
// label without a colon has no issuer, and `apply_parameter` then has nothing to compare.
Result<std::optional<std::string>> issuer_of_label(std::string_view encoded) {
    const auto label = percent_decode(encoded);
    if (!is_utf8(label)) return custom_error("Couldn't URL decode \"{}\"", encoded);
    const auto sides = split_once(label, ":");
    return sides ? std::optional(std::string(sides->first)) : std::nullopt;
}

Status apply_parameter(TotpGenerator& totp, std::string_view name, const std::string& value,
                       const std::optional<std::string>& label_issuer) {
    if (name == "algorithm" && !totp.steam) totp.hash = TRY(read_algorithm(value));
    if (name == "digits") totp.digits = TRY(read_number(value, 1, max_digits));
    // A period of 0 is raised to 1 because `code_at` divides by it.
    if (name == "period") totp.period = std::max(1U, TRY(read_number(value, 0, UINT32_MAX)));
    if (name == "secret") {
        auto seed = base32_decode(value);
        if (!seed) return bad_seed(secret_mask);
        totp.secret = std::move(*seed);
    }
    // This branch comes first, so the Steam issuer is accepted whatever issuer the label names.
    if (name == "issuer" && to_lower(value) == "steam") {
        totp.steam = true;
    } else if (name == "issuer" && label_issuer && value != *label_issuer) {
        return custom_error(
            "An issuer \"{}\" could be retrieved from the path, but a different issuer \"{}\" was found in the issuer URL parameter",
            *label_issuer, value);
    }
    return {};
}

std::pair<std::string_view, std::string_view> cut_at(std::string_view text, std::string_view separator) {
    return split_once(text, separator).value_or(std::pair(text, std::string_view()));
}

/// Reads "TYPE/LABEL?PARAMETERS".
Result<TotpGenerator> read_key_uri(std::string_view after_scheme) {
    // The fragment is cut off before the query: "totp/Acme:bob?secret=ABC#x" gives the location
    // "totp/Acme:bob" and the query "secret=ABC".
    const auto [location, query] = cut_at(cut_at(after_scheme, "#").first, "?");
    const auto [type, label] = cut_at(location, "/");
    if (type != "totp" && type != "steam") return custom_error("Host should be totp, not \"{}\"", type);
    const auto label_issuer = TRY(issuer_of_label(strip_start(label, "/")));

    TotpGenerator totp{.steam = type == "steam"};
    for (const auto parameter : split(query, "&")) {
        const auto [name, value] = cut_at(parameter, "=");
        // Plus signs become spaces before percent decoding, so that an escaped "%2B" still ends up
        // as a plus.
        TRY(apply_parameter(totp, name, percent_decode(replace_all(value, "+", " ")), label_issuer));
    }
    if (totp.secret.empty()) return bad_seed("");
    // Only the secret is carried over, so an algorithm, digit count or period in the address has
    // no effect on Steam codes.
    if (totp.steam) return TotpGenerator{.secret = totp.secret, .steam = true, .digits = steam_digits};
    return totp;
}

/// HOTP's dynamic truncation (RFC 4226).
uint32_t truncated_hmac(const TotpGenerator& totp, uint64_t step) {
    std::string counter;
    // Writes the step as eight bytes, highest first: step 1 becomes seven zero bytes and a one.
    for (int shift = 56; shift >= 0; shift -= 8) counter += static_cast<char>(step >> shift);
    const auto mac = hmac(totp.hash, totp.secret.expose(), counter);
    uint32_t value = 0;
    // The low four bits of the last byte give an offset from 0 to 15, so the four bytes end at
    // index 18 at most, inside even SHA-1's 20 bytes.
    for (const unsigned char byte : mac.substr(mac.back() & 0x0F, 4)) value = value << 8 | byte;
    return value & 0x7FFFFFFF;
}

}  // namespace

TotpCode TotpGenerator::code_at(int64_t unix_seconds) const {
    auto value = truncated_hmac(*this, unix_seconds / period);
    const auto alphabet = steam ? steam_alphabet : "0123456789";
    std::string code;
    // Running until the length is reached keeps leading zeros: 42 with six digits becomes
    // "240000", then "000042" once reversed.
    for (; code.size() < digits; value /= alphabet.size()) code += alphabet[value % alphabet.size()];
    // Steam writes the lowest place first.
    if (!steam) std::ranges::reverse(code);
    // At second 59 with a period of 30 the step is 1 and 1 second remains; at second 60 the step
    // is 2 and the full 30 remain.
    return {code, period - static_cast<uint32_t>(unix_seconds % period), period};
}

Result<TotpGenerator> totp_from_secret(const Secret& stored) {
    constexpr std::string_view scheme = "otpauth://";
    const auto text = trim(stored.expose());
    // The lowered copy contains the seed as well, so it is held as a `Secret`. It serves only to
    // compare prefixes; the address is read from the original text.
    const Secret lowered(ascii_lower(text));
    if (lowered.expose().starts_with("otpauth://hotp/")) {
        return invalid_input("该凭据是 HOTP（计数器型）令牌，暂不支持；仅支持 TOTP（时间型）");
    }
    if (lowered.expose().starts_with(scheme)) {
        return TRY_OR(read_key_uri(text.substr(scheme.size())), invalid_input("解析 otpauth URI 失败: {}", error.text));
    }

    auto seed = base32_decode(Secret(replace_all(replace_all(text, " ", ""), "-", "")).expose());
    if (!seed) return invalid_input("totp_secret 不是合法 base32: {}", "Could not decode base32 secret.");
    if (seed->empty()) return invalid_input("totp_secret 为空");
    return TotpGenerator{.secret = std::move(*seed)};
}

}  // namespace tavik::vault
