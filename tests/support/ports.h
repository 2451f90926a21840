#pragma once

#include <cstdint>

namespace tavik::test {

/// A loopback port that was free a moment ago, for a server that must be told its port rather than handed a socket.
/// It comes from the range that the system hands out, where no server of ours looks for a port by itself.
uint16_t unused_port();

}  // namespace tavik::test
