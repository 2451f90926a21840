/*
 * Checks with real loopback sockets that the user behind a TCP connection is found from its two
 * ends. A fixture binds a listener, connects a client and records both ends; the test then
 * compares the owner found for the client's socket with this process's user. Shifting the client's
 * port by one must lose the match.
 */
#include "browser_proxy/peer_owner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/files.h"

namespace tavik::browser_proxy {
namespace {

// The socket's family decides the layout, not the address's: an IPv4 end may be written for an
// IPv6 socket, but not the reverse.
sockaddr_storage address_of(const SocketEnd& end, bool v6_socket) {
    sockaddr_storage storage{};
    if (v6_socket) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(end.port);
        if (end.address.is_v6) {
            std::memcpy(&v6.sin6_addr, end.address.octets.data(), 16);
        } else {
            v6.sin6_addr.s6_addr[10] = v6.sin6_addr.s6_addr[11] = 0xff;
            std::memcpy(&v6.sin6_addr.s6_addr[12], end.address.octets.data(), 4);
        }
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(end.port);
        std::memcpy(&v4.sin_addr, end.address.octets.data(), 4);
    }
    return storage;
}

SocketEnd own_end(const UniqueFd& socket, const net::IpAddress& address) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    getsockname(socket.get(), reinterpret_cast<sockaddr*>(&storage), &length);
    // The port sits at the same offset in sockaddr_in and sockaddr_in6, so one read serves both
    // families. The address is the caller's, so a mapped client is recorded by its IPv4 address.
    return {address, ntohs(reinterpret_cast<sockaddr_in&>(storage).sin_port)};
}

/// A listener, and a client connected to it from a socket of the given family.
struct Connected {
    Connected(std::string_view address, bool v6_client) {
        const auto ip = *net::IpAddress::parse(address);
        listener = UniqueFd(::socket(ip.is_v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Port 0 lets the kernel choose a free one, which own_end reads back after the bind.
        auto bound = address_of({ip, 0}, ip.is_v6);
        if (bind(listener.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
            listen(listener.get(), 4) != 0) {
            throw std::runtime_error("no listener");
        }
        listening = own_end(listener, ip);
        client = UniqueFd(::socket(v6_client ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        auto target = address_of(listening, v6_client);
        // The kernel completes the handshake into the backlog, so no accept is needed.
        if (connect(client.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            throw std::runtime_error("no connection");
        }
        peer = own_end(client, ip);
    }

    UniqueFd listener;
    UniqueFd client;
    SocketEnd listening;
    SocketEnd peer;
};

TEST(PeerOwner, FindsTheUserOfTheOneSocketThatConnected) {
    const auto own = static_cast<uint32_t>(getuid());
    // The last reaches the IPv4 listener from an IPv6 socket, through a mapped address.
    for (const auto& [address, v6_client] : {std::pair("127.0.0.1", false), {"::1", true}, {"127.0.0.1", true}}) {
        const Connected connected(address, v6_client);
        // The ends go in opposite orders: the client's comes first here, the listener's first in
        // peer_is_own_user.
        EXPECT_EQ(tcp_socket_owner(connected.peer, connected.listening), own) << address << v6_client;
        EXPECT_TRUE(peer_is_own_user(connected.listening, connected.peer));

        auto elsewhere = connected.peer;
        ++elsewhere.port;
        EXPECT_EQ(tcp_socket_owner(elsewhere, connected.listening), std::nullopt);
        EXPECT_FALSE(peer_is_own_user(connected.listening, elsewhere));
    }
}

}  // namespace
}  // namespace tavik::browser_proxy
