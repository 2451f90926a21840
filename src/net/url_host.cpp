/*
 * Validates and normalises the host part of a URL and provides the percent-escaping for its other
 * parts. Hosts of special schemes are decoded, converted to ASCII, checked for forbidden
 * characters and, if the last label looks numeric, read as IPv4. Hosts of other schemes are only
 * checked and escaped. In both, a leading "[" leads to the IPv6 reader.
 */
#include "net/url_host.h"

#include <unicode/idna.h>

#include <algorithm>
#include <memory>

#include "base/encoding.h"
#include "base/text.h"
#include "net/ip_address.h"

namespace tavik::net {
namespace {

using namespace std::string_view_literals;

// The `sv` suffix keeps the length: read as a C string, this would end at its leading NUL.
constexpr auto forbidden_in_host = "\0\t\n\r #/:<>?@[\\]^|"sv;

bool is_forbidden_in_domain(char c) {
    // Decoding has already happened, so a "%" still here is a literal one: "a%25b" arrives as
    // "a%b" and is refused.
    return contains(forbidden_in_host, c) || c == '%' || c <= 0x1f || c == 0x7f;
}

Result<std::string> parse_ipv6_host(std::string_view bracketed) {
    const auto inside = strip_suffix(bracketed.substr(1), "]");
    const auto address = inside ? IpAddress::parse(*inside) : std::nullopt;
    if (!address || !address->is_v6) return invalid_input("invalid IPv6 address");
    return address->to_url_host();
}

/// Decimal, octal after "0" or hexadecimal after "0x". Values beyond 32 bits come back as 2^32.
std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const int radix = text.starts_with("0x") ? 16 : text.starts_with('0') ? 8 : 10;
    uint64_t number = 0;
    for (const char c : text.substr(radix == 16 ? 2 : 0)) {
        const auto digit = hex_digit_value(c);
        if (!digit || *digit >= radix) return std::nullopt;
        // Clamping at 2^32 keeps the next multiplication far from overflow, yet stays too large
        // for the range check in `parse_ipv4_host`.
        number = std::min(number * radix + *digit, uint64_t{1} << 32);
    }
    return number;
}

bool is_numeric_label(std::string_view label) {
    // "09" is no valid octal number but still counts as numeric, so such a host fails as an
    // address and does not pass as a name.
    return !label.empty() && (std::ranges::all_of(label, is_ascii_digit) || parse_ipv4_number(label));
}

/// The last number fills all the bytes that the others leave.
Result<std::string> parse_ipv4_host(const std::vector<std::string_view>& labels) {
    uint64_t address = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
        const auto number = parse_ipv4_number(labels[i]);
        const size_t bits = i + 1 < labels.size() ? 8 : 32 - 8 * i;
        if (i >= 4 || !number || *number >> bits != 0) return invalid_input("invalid IPv4 address");
        address = address << bits | *number;
    }
    return IpAddress::v4(static_cast<uint32_t>(address)).to_string();
}

Result<std::string> domain_to_ascii(std::string_view domain) {
    auto lowered = ascii_lower(domain);
    // Plain ASCII needs only lower case, but a name containing "xn--" goes through ICU so that its
    // encoded labels are validated.
    if (std::ranges::all_of(domain, [](unsigned char c) { return c < 0x80; }) && !contains(lowered, "xn--")) {
        return lowered;
    }
    // The URL standard checks neither hyphens nor lengths.
    constexpr uint32_t tolerated = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::IDNA> idna(icu::IDNA::createUTS46Instance(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, status));
    std::string ascii;
    icu::StringByteSink<std::string> sink(&ascii);
    icu::IDNAInfo info;
    if (idna) idna->nameToASCII_UTF8(lowered, sink, info, status);
    // ICU reports a bad name in `info` and a failure of its own in `status`, so both are checked.
    if (U_FAILURE(status) || (info.getErrors() & ~tolerated) != 0) {
        return invalid_input("invalid international domain name");
    }
    return ascii;
}

}  // namespace

Result<std::string> parse_special_host(std::string_view text) {
    if (text.starts_with('[')) return parse_ipv6_host(text);
    // Decoding comes before the checks, so an escape can't hide a character: "a%2Fb" becomes "a/b"
    // and is refused.
    const auto domain = TRY(domain_to_ascii(percent_decode(text)));
    if (domain.empty()) return invalid_input("empty host");
    if (std::ranges::any_of(domain, is_forbidden_in_domain)) return invalid_input("invalid domain character");
    // One trailing dot is ignored when looking for a number, so "1.2.3.4." is an address too; a
    // name keeps its dot.
    const auto labels = split(strip_suffix(domain, ".").value_or(domain), ".");
    if (!labels.empty() && is_numeric_label(labels.back())) return parse_ipv4_host(labels);
    return domain;
}

Result<std::string> parse_opaque_host(std::string_view text) {
    if (text.starts_with('[')) return parse_ipv6_host(text);
    if (text.find_first_of(forbidden_in_host) != text.npos) return invalid_input("invalid domain character");
    return escape_url_part(text, "");
}

std::string escape_url_part(std::string_view text, std::string_view also) {
    std::string escaped;
    for (const char c : text) {
        // The unsigned value makes a byte above 0x7f print as two hex digits: "é" in UTF-8 becomes
        // "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || contains(also, c)) {
            escaped += fmt::format("%{:02X}", byte);
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace tavik::net
