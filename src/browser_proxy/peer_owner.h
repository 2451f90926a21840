#pragma once

#include <optional>
#include <string_view>

#include "net/ip_address.h"

// Who opened a connection to one of our loopback listeners, from the kernel's TCP tables.
namespace tavik::browser_proxy {

struct SocketEnd {
    net::IpAddress address;
    uint16_t port = 0;
};

/// The user id of the socket whose own end is `local` and whose other end is `remote`, in the text of
/// /proc/net/tcp or /proc/net/tcp6.
std::optional<uint32_t> tcp_socket_owner(std::string_view table, const SocketEnd& local, const SocketEnd& remote);

/// Whether the client that connected from `peer` to our `listener` runs as our own user. False when its socket
/// can't be found, which also happens when it has closed already.
bool peer_is_own_user(const SocketEnd& listener, const SocketEnd& peer);

}  // namespace tavik::browser_proxy
