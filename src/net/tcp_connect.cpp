/*
 * Opens a TCP connection by racing non-blocking sockets, one for each address given.
 * `connect_first` starts all the connects, then polls those still under way until one is
 * established, the deadline passes or the stop token fires. An address that fails drops out of the
 * race, and the last errno seen becomes the reported reason when none is left.
 */
#include "net/tcp_connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

namespace tavik::net {
namespace {

using Kind = StreamError::Kind;

// `storage` has room for either family, while `length` is the size of the one written, which
// `connect` must be given. The designated initialisers zero the remaining fields, so an IPv6
// target carries no scope id.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    SocketAddress(const IpAddress& address, uint16_t port) {
        if (address.is_v6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
            v6 = {.sin6_family = AF_INET6, .sin6_port = htons(port)};
            std::memcpy(&v6.sin6_addr, address.octets.data(), sizeof v6.sin6_addr);
            length = sizeof v6;
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
            v4 = {.sin_family = AF_INET, .sin_port = htons(port)};
            std::memcpy(&v4.sin_addr, address.octets.data(), sizeof v4.sin_addr);
            length = sizeof v4;
        }
    }
};

/// A socket whose connection is under way, or the reason it could not start.
tl::expected<UniqueFd, int> start_connecting(const IpAddress& address, uint16_t port) {
    const SocketAddress target(address, port);
    UniqueFd socket(::socket(target.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return tl::unexpected(errno);
    // A non-blocking connect normally reports EINPROGRESS, which counts as started. One that
    // succeeds at once joins the same list, as poll then finds it writable straight away.
    if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&target.storage), target.length) != 0 &&
        errno != EINPROGRESS) {
        return tl::unexpected(errno);
    }
    return socket;
}

int pending_error(const UniqueFd& socket) {
    int error = 0;
    socklen_t length = sizeof error;
    // A writable socket only shows that the attempt has ended; SO_ERROR tells how, with 0 for
    // success.
    if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

UniqueFd with_no_delay(UniqueFd socket) {
    const int on = 1;
    setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // Only slower without it.
    return socket;
}

}  // namespace

StreamResult<UniqueFd> connect_first(const std::vector<IpAddress>& addresses, uint16_t port, const Deadline& deadline,
                                     std::stop_token stop) {
    std::vector<UniqueFd> pending;
    std::optional<int> last_error;
    for (const auto& address : addresses) {
        if (auto socket = start_connecting(address, port)) {
            pending.push_back(std::move(*socket));
        } else {
            last_error = socket.error();
        }
    }

    Poller poller(deadline.remaining(), std::move(stop));
    while (!pending.empty()) {
        std::vector<pollfd> watched;
        for (const auto& socket : pending) watched.push_back({.fd = socket.get(), .events = POLLOUT});
        const auto outcome = poller.wait(watched);
        if (!outcome) return tl::unexpected(StreamError{Kind::Io, outcome.error().text});
        if (*outcome == Poller::Outcome::Stopped) {
            return tl::unexpected(StreamError::stopped());
        }
        if (*outcome == Poller::Outcome::TimedOut) return tl::unexpected(StreamError{Kind::Timeout, "超时"});
        // `watched` was built from `pending` in the same order, so one index serves both. A failed
        // socket is only emptied here and erased after the loop, or the later indexes would shift.
        for (size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents == 0) continue;
            const int error = pending_error(pending[i]);
            // If several finish in the same round, the one whose address comes first in the list
            // wins.
            if (error == 0) return with_no_delay(std::move(pending[i]));
            last_error = error;
            pending[i] = UniqueFd();
        }
        std::erase_if(pending, [](const UniqueFd& socket) { return !socket; });
    }
    return tl::unexpected(StreamError{Kind::Connect, last_error ? std::strerror(*last_error) : "所有地址都连接失败"});
}

}  // namespace tavik::net
