/*
 * Lets the kernel choose a free loopback port by binding to port 0, then reads the choice back
 * with getsockname().
 */
#include "support/ports.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "base/files.h"
#include "support/results.h"

namespace tavik::test {

uint16_t unused_port() {
    const UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t size = sizeof address;
    if (bind(probe.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        must(Status(os_error(errno)));
    }
    // The probe closes on return without ever having listened, which leaves the port for the
    // caller's server.
    return ntohs(address.sin_port);
}

}  // namespace tavik::test
