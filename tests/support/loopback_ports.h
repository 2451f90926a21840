#pragma once

#include <cstdint>

#include "net/loopback_listener.h"

namespace tavik::test {

using net::LoopbackListener;
/// A non-blocking socket that listens on a free loopback port, for servers of the test's own.
LoopbackListener listen_on_loopback();
/// A free loopback port that refuses every connection until something listens on it (see `HttpServer`'s).
LoopbackListener bind_on_loopback();

// For servers that a test starts as programs of their own, which can't be handed a listening socket.

/// A loopback port that was free a moment ago.
uint16_t unused_port();
bool accepts_connections(uint16_t port);
/// Whether the socket that listens on this IPv4 port is one that the process holds: a port free a moment ago may
/// have been taken by another program before ours came to listen on it.
bool listens_on(pid_t process, uint16_t port);

}  // namespace tavik::test
