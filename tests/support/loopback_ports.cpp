#include "support/loopback_ports.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "base/files.h"
#include "support/results.h"

namespace tavik::test {
namespace {

sockaddr_in loopback(uint16_t port) {
    return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
}

}  // namespace

LoopbackListener listen_on_loopback() {
    return must(net::listen_on_loopback(0));
}

LoopbackListener bind_on_loopback() {
    UniqueFd bound(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    auto address = loopback(0);
    socklen_t size = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (bind(bound.get(), generic, size) != 0 || getsockname(bound.get(), generic, &size) != 0) {
        must(Status(os_error(errno)));
    }
    return {std::move(bound), ntohs(address.sin_port)};
}

uint16_t unused_port() {
    const UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = loopback(0);
    socklen_t size = sizeof address;
    if (bind(probe.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        must(Status(os_error(errno)));
    }
    return ntohs(address.sin_port);
}

bool accepts_connections(uint16_t port) {
    const UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = loopback(port);
    return connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace tavik::test
