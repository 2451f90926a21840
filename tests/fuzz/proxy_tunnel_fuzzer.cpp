// An upstream proxy's answers as a tunnel is opened through it: an HTTP proxy's reply to CONNECT, and a SOCKS5
// proxy's choice of method, its login verdict and its reply. The first byte chooses the proxy; the rest is what it
// says, whatever it is asked, over a real loopback connection.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "fuzz.h"
#include "net/app_proxy.h"
#include "net/stream.h"
#include "net/url.h"

namespace tavik::fuzzing {
namespace {

struct Listener {
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            __builtin_trap();
        }
        port = ntohs(address.sin_port);
    }

    int fd = -1;
    uint16_t port = 0;
};

/// Takes the client's connection, unless it gave up before it connected.
int accept_client(int listener, const std::atomic<bool>& gave_up) {
    for (;;) {
        pollfd waiting{.fd = listener, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, 50) > 0) {
            const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer >= 0) return peer;
            if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) __builtin_trap();
        } else if (gave_up) {
            return -1;
        }
    }
}

/// Writes the answer at once, then reads until the client hangs up.
void answer(int peer, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    ::shutdown(peer, SHUT_WR);
    char sink[4096];
    while (::recv(peer, sink, sizeof sink, 0) > 0) {
    }
    ::close(peer);
}

}  // namespace

void fuzz(std::string_view input) {
    static const Listener listener;
    static const net::AppProxy no_proxy;
    static const net::Dialer dialer(no_proxy);
    if (input.empty()) return;
    const auto scheme = input[0] % 2 == 0 ? "http://u:p@" : "socks5://u:p@";
    const auto proxy = net::Url::parse(fmt::format("{}127.0.0.1:{}", scheme, listener.port));
    if (!proxy) __builtin_trap();
    std::atomic<bool> ended = false;
    std::thread opener([&] {
        net::StreamRequest request{.host = "example.com", .port = 443, .proxy = net::ProxyChoice::through(*proxy)};
        request.connect_timeout = 5s;
        request.idle_timeout = 5s;
        (void)dialer.open(request);
        ended = true;
    });
    if (const int peer = accept_client(listener.fd, ended); peer >= 0) answer(peer, input.substr(1));
    opener.join();
}

}  // namespace tavik::fuzzing
