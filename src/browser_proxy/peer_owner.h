#pragma once

#include <optional>

#include "net/ip_address.h"

// Who opened a connection to one of our loopback listeners, asked of the kernel for that one socket.
namespace tavik::browser_proxy {

struct SocketEnd {
    net::IpAddress address;
    uint16_t port = 0;
};

/// The user id of the TCP socket whose own end is `local` and whose other end is `remote`. Nothing when the kernel
/// knows no such socket, which also happens when it has closed already. Blocks for a round trip to the kernel.
std::optional<uint32_t> tcp_socket_owner(const SocketEnd& local, const SocketEnd& remote);

/// Whether the client that connected from `peer` to our `listener` runs as our own user.
bool peer_is_own_user(const SocketEnd& listener, const SocketEnd& peer);

}  // namespace tavik::browser_proxy
