// An upstream proxy's answers as a tunnel is opened through it: an HTTP proxy's reply to CONNECT, and a SOCKS5
// proxy's choice of method, its login verdict and its reply. The first byte chooses the proxy; the rest is what it
// says, whatever it is asked, over a real loopback connection.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

/// Writes the answer at once, then reads until the client hangs up.
void answer(int listener, std::string_view bytes) {
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) __builtin_trap();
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
    std::thread opener([&] {
        net::StreamRequest request{.host = "example.com", .port = 443, .proxy = net::ProxyChoice::through(*proxy)};
        request.connect_timeout = 5s;
        request.idle_timeout = 5s;
        (void)dialer.open(request);
    });
    answer(listener.fd, input.substr(1));
    opener.join();
}

}  // namespace tavik::fuzzing
