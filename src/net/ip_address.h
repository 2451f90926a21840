#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::net {

struct IpAddress {
    bool is_v6 = false;
    std::array<uint8_t, 16> octets{};  ///< An IPv4 address uses the first four.

    static IpAddress v4(uint32_t number);
    /// The standard notations only: four decimal numbers, or IPv6 without brackets.
    static std::optional<IpAddress> parse(std::string_view text);

    /// The IPv4 address inside ::ffff:a.b.c.d, and any other address as it is.
    IpAddress unmapped() const;
    /// Whether the first `bits` are those of `network`.
    bool is_in(const IpAddress& network, int bits) const;
    bool is_loopback() const;

    /// Dotted decimal, or as RFC 5952 has it.
    std::string to_string() const;
    /// As a URL's host: IPv6 in brackets, and all in hexadecimal.
    std::string to_url_host() const;

    bool operator==(const IpAddress&) const = default;
};

}  // namespace tavik::net
