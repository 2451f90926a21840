#pragma once

#include <cstdint>

// For servers that a test starts as programs of their own, which can't be handed a listening socket.
namespace tavik::test {

/// A loopback port that was free a moment ago.
uint16_t unused_port();
bool accepts_connections(uint16_t port);

}  // namespace tavik::test
