#include "net/ip_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <span>

#include "base/text.h"

namespace tavik::net {
namespace {

constexpr IpAddress mapped_network{true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}};
constexpr IpAddress v6_loopback{true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};

/// The first of the longest runs of zero groups becomes "::", unless it is a single group.
std::string compressed(const std::array<uint8_t, 16>& octets) {
    std::array<unsigned, 8> groups;
    size_t run = 0, longest = 0, longest_end = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        groups[i] = octets[2 * i] << 8 | octets[2 * i + 1];
        run = groups[i] == 0 ? run + 1 : 0;
        if (run > longest) std::tie(longest, longest_end) = std::pair(run, i + 1);
    }
    if (longest < 2) return fmt::format("{:x}", fmt::join(groups, ":"));
    const std::span all(groups);
    return fmt::format("{:x}::{:x}", fmt::join(all.first(longest_end - longest), ":"),
                       fmt::join(all.subspan(longest_end), ":"));
}

}  // namespace

IpAddress IpAddress::v4(uint32_t number) {
    IpAddress address;
    for (int i = 0; i < 4; ++i) address.octets[i] = static_cast<uint8_t>(number >> (24 - 8 * i));
    return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    IpAddress address{.is_v6 = contains(text, ':')};
    if (contains(text, '\0')) return std::nullopt;
    if (inet_pton(address.is_v6 ? AF_INET6 : AF_INET, std::string(text).c_str(), address.octets.data()) != 1) {
        return std::nullopt;
    }
    return address;
}

IpAddress IpAddress::unmapped() const {
    if (!is_in(mapped_network, 96)) return *this;
    return {false, {octets[12], octets[13], octets[14], octets[15]}};
}

bool IpAddress::is_in(const IpAddress& network, int bits) const {
    for (int bit = 0; bit < bits; ++bit) {
        if ((octets[bit / 8] ^ network.octets[bit / 8]) & (0x80 >> bit % 8)) return false;
    }
    return is_v6 == network.is_v6;
}

bool IpAddress::is_loopback() const {
    return *this == v6_loopback || unmapped().is_in({false, {127}}, 8);
}

std::string IpAddress::to_string() const {
    if (!is_v6) return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
    return is_in(mapped_network, 96) ? "::ffff:" + unmapped().to_string() : compressed(octets);
}

std::string IpAddress::to_url_host() const {
    return is_v6 ? fmt::format("[{}]", compressed(octets)) : to_string();
}

}  // namespace tavik::net
