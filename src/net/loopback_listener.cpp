#include "net/loopback_listener.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace tavik::net {

Result<LoopbackListener> listen_on_loopback(uint16_t port) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t size = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    // Lets a restart take its old port back while that port's last connections are still winding down. The long
    // queue is where clients beyond a server's connection limit wait: one that overflows it is reset after a minute.
    const int reuse = 1;
    if (!fd || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        bind(fd.get(), generic, size) != 0 || listen(fd.get(), SOMAXCONN) != 0 ||
        getsockname(fd.get(), generic, &size) != 0) {
        return os_error(errno);
    }
    return LoopbackListener{std::move(fd), ntohs(address.sin_port)};
}

tl::expected<Accepted, int> accept_connection(int listener) {
    Accepted accepted;
    socklen_t size = sizeof accepted.peer;
    accepted.socket = UniqueFd(accept4(listener, reinterpret_cast<sockaddr*>(&accepted.peer), &size, SOCK_CLOEXEC));
    if (!accepted.socket) return tl::unexpected(errno);
    return accepted;
}

}  // namespace tavik::net
