#include "browser_proxy/peer_owner.h"

#include <unistd.h>

#include <cstring>

#include "base/files.h"
#include "base/text.h"

namespace tavik::browser_proxy {
namespace {

constexpr size_t local_column = 1;
constexpr size_t remote_column = 2;
constexpr size_t uid_column = 7;

/// As the kernel writes an end: each 32-bit word of the address in the machine's byte order, then the port.
std::string table_text(const SocketEnd& end, bool v6_table) {
    auto address = end.address;
    if (v6_table && !address.is_v6) {
        auto mapped = net::IpAddress{.is_v6 = true};
        mapped.octets[10] = mapped.octets[11] = 0xff;
        std::memcpy(&mapped.octets[12], address.octets.data(), 4);
        address = mapped;
    }
    std::string text;
    for (size_t word = 0; word < (address.is_v6 ? 4U : 1U); ++word) {
        uint32_t value = 0;
        std::memcpy(&value, &address.octets[word * 4], sizeof value);
        text += fmt::format("{:08X}", value);
    }
    return fmt::format("{}:{:04X}", text, end.port);
}

}  // namespace

std::optional<uint32_t> tcp_socket_owner(std::string_view table, const SocketEnd& local, const SocketEnd& remote) {
    for (auto line : split_lines(table)) {
        auto columns = split_whitespace(line);
        if (columns.size() <= uid_column) continue;
        // An IPv6 table has 32 hexadecimal digits before the port.
        const bool wide = columns[local_column].size() > 13;
        if (columns[local_column] != table_text(local, wide) || columns[remote_column] != table_text(remote, wide)) {
            continue;
        }
        return parse_number<uint32_t>(columns[uid_column]);
    }
    return std::nullopt;
}

bool peer_is_own_user(const SocketEnd& listener, const SocketEnd& peer) {
    const auto own = static_cast<uint32_t>(getuid());
    for (const auto* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto table = read_file(path);
        if (!table) continue;
        if (auto owner = tcp_socket_owner(*table, peer, listener)) return *owner == own;
    }
    return false;
}

}  // namespace tavik::browser_proxy
