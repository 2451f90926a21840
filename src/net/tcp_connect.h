#pragma once

#include <stop_token>
#include <vector>

#include "base/polling.h"
#include "net/ip_address.h"
#include "net/stream.h"

namespace tavik::net {

/// Starts a connection to every address at once, so that a dead one costs nothing; the first that is taken wins and
/// the others are dropped. The socket is non-blocking, with TCP_NODELAY. Failures give the bare reason.
StreamResult<UniqueFd> connect_first(const std::vector<IpAddress>& addresses, uint16_t port, const Deadline& deadline,
                                     std::stop_token stop);

}  // namespace tavik::net
