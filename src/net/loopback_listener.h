#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "base/files.h"

// Every listener and every connection it accepts is close-on-exec from the moment it exists: threads of ours and of
// the libraries start children at any time, and a child that held a listener could take connections meant for us.
namespace tavik::net {

/// A TCP socket listening on 127.0.0.1, non-blocking, so that an accept with nothing waiting fails at once.
struct LoopbackListener {
    UniqueFd socket;
    uint16_t port = 0;
};

/// Port 0 takes any free one.
Result<LoopbackListener> listen_on_loopback(uint16_t port);

struct Accepted {
    UniqueFd socket;  ///< Blocking.
    sockaddr_in peer{};
};

/// The next waiting connection, or the error number of accept(2): `EAGAIN` when none waits.
tl::expected<Accepted, int> accept_connection(int listener);

}  // namespace tavik::net
