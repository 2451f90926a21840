#include "browser_proxy/peer_owner.h"

#include <gtest/gtest.h>

namespace tavik::browser_proxy {
namespace {

SocketEnd end(std::string_view address, uint16_t port) {
    return {*net::IpAddress::parse(address), port};
}

TEST(PeerOwner, FindsTheUserOfASocketInEitherTable) {
    // A client on port 40000 connected to a listener on 127.0.0.1:8080, as the kernel writes both ends.
    constexpr std::string_view v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
        "   2: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 3 1\n";
    EXPECT_EQ(tcp_socket_owner(v4, end("127.0.0.1", 40000), end("127.0.0.1", 8080)), 1000U);
    EXPECT_EQ(tcp_socket_owner(v4, end("127.0.0.1", 40001), end("127.0.0.1", 8080)), std::nullopt);

    // An IPv6 socket that reached the IPv4 listener through a mapped address.
    constexpr std::string_view v6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
        "00:00000000 00000000  1001        0 4 1\n"
        "   1: 00000000000000000000000001000000:A000 00000000000000000000000001000000:1F90 01 00000000:00000000 "
        "00:00000000 00000000  1002        0 5 1\n";
    EXPECT_EQ(tcp_socket_owner(v6, end("127.0.0.1", 40000), end("127.0.0.1", 8080)), 1001U);
    EXPECT_EQ(tcp_socket_owner(v6, end("::1", 40960), end("::1", 8080)), 1002U);
}

}  // namespace
}  // namespace tavik::browser_proxy
