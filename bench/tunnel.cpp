// Bytes through the local proxy's CONNECT tunnel, beside the same bytes through socat on the same loopback path.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "base/clock.h"
#include "base/files.h"
#include "bench.h"
#include "browser_proxy/local_proxy.h"
#include "net/app_proxy.h"
#include "support/eventually.h"
#include "support/loopback_ports.h"
#include "support/results.h"

namespace tavik::bench {
namespace {

// The size of one write by the client and of the sink's read buffer.
constexpr size_t chunk_bytes = 256 * 1024;
constexpr double mib = 1024.0 * 1024.0;

// A failed socket() isn't reported here; the bind or connect that follows fails on the invalid
// descriptor and throws.
UniqueFd loopback_socket() {
    return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

// Port and address are converted to network byte order, as the socket calls expect.
sockaddr_in loopback(uint16_t port) {
    return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
}

/// Takes one connection and reads it to its end, so that the time runs until the last byte has arrived.
class Sink {
public:
    // Port 0 lets the kernel choose a free port, and getsockname reads back which one. Since the
    // socket listens from here on, connections queue up even before drain() accepts them.
    Sink() : listener_(loopback_socket()) {
        auto address = loopback(0);
        socklen_t length = sizeof address;
        if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_.get(), 4) != 0 ||
            getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the sink could not listen");
        }
        port_ = ntohs(address.sin_port);
    }

    uint16_t port() const { return port_; }

    /// Reads every connection until one has brought `total` bytes.
    std::jthread drain(uint64_t total) {
        // The thread uses this object's listener, so the sink must outlive it.
        return std::jthread([this, total] {
            std::vector<char> buffer(chunk_bytes);
            for (;;) {
                UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                uint64_t received = 0;
                for (ssize_t count; (count = ::read(connection.get(), buffer.data(), buffer.size())) > 0;) {
                    received += static_cast<uint64_t>(count);
                }
                // A connection that brought less is passed over and the next one accepted. The
                // check that socat is listening can leave such an empty one, as socat opens a
                // connection to the sink for each client.
                if (received >= total) return;
            }
        });
    }

private:
    UniqueFd listener_;
    uint16_t port_ = 0;
};

/// MiB per second from the first byte sent to the last byte read at the sink.
double send_through(uint16_t port, std::string_view greeting, size_t answer_bytes, Sink& sink, uint64_t total,
                    const std::string& chunk) {
    // Started before connecting, so a reader is ready when the first bytes come through.
    auto drained = sink.drain(total);
    auto client = loopback_socket();
    auto address = loopback(port);
    if (connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("no connection to the relay");
    }
    test::must(write_all(client, greeting));
    // Takes in the proxy's answer before the clock starts, so setting up the tunnel isn't timed.
    // With socat there is no greeting and no answer, and the step is skipped.
    if (answer_bytes) test::must(read_up_to(client, answer_bytes));
    const auto start = Clock::now();
    // The last piece is cut to fit: 600 KiB goes out as 256, 256 and 88 KiB.
    for (uint64_t sent = 0; sent < total; sent += chunk.size()) {
        test::must(
            write_all(client, std::string_view(chunk).substr(0, std::min<uint64_t>(chunk.size(), total - sent))));
    }
    ::shutdown(client.get(), SHUT_WR);
    // Closing the sending side lets the end of the stream travel through the relay to the sink,
    // whose thread then finishes. The clock is read after this join, so bytes still held in the
    // relay's buffers count too.
    drained.join();
    return static_cast<double>(total) / mib / (milliseconds_since(start) / 1000);
}

}  // namespace

std::vector<Figure> measure_tunnel(const Sizes& sizes) {
    SystemClock clock;
    // Reports no system proxy, so this machine's own setting doesn't enter the path.
    browser_proxy::SystemProxyCache system_proxy(clock, [] { return std::optional<net::Url>(); });
    browser_proxy::ProxyRouter router(clock, system_proxy);
    net::AppProxy application;
    const net::Dialer dialer(application);
    browser_proxy::LocalProxies proxies(router, dialer, clock);
    const auto proxy_port = *proxies.ensure_local_proxy();

    // Has to exist before socat starts, as its port goes into socat's arguments.
    Sink sink;
    const auto socat_port = test::unused_port();
    // With fork, socat serves each connection in a child process and goes on listening, so one
    // start lasts for every round.
    auto socat = test::must(ChildProcess::start(
        {.program = "socat",
         // Reads of 64 KiB, as the tunnel's: socat's own 8 KiB would weigh on it alone.
         .args = {"-b", "65536", fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", socat_port),
                  fmt::format("TCP:127.0.0.1:{}", sink.port())}},
        {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null}));
    // Starting the process doesn't mean that its port is open yet, so the port is tried for up to
    // 30 s.
    if (!test::eventually([&] { return test::accepts_connections(socat_port); }, 30s)) {
        throw std::runtime_error("socat did not start listening");
    }

    std::string chunk(chunk_bytes, '\0');
    // A fixed seed gives the same bytes on every run, and both relays carry the same chunk.
    std::mt19937_64 random(7);
    for (auto& byte : chunk) byte = static_cast<char>(random());
    // Names the sink as the target, so the tunnel ends at the same reader as socat's path.
    const auto connect = fmt::format("CONNECT 127.0.0.1:{0} HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\n\r\n", sink.port());
    // The number of bytes read as the answer to CONNECT; it has to agree with what the proxy
    // sends.
    constexpr size_t established_bytes = 39;

    Rounds rounds;
    for (int round = 0; round < sizes.rounds; ++round) {
        // Both sides share one sink, which works because add() runs them one after the other.
        rounds.add(
            round,
            [&] { return send_through(proxy_port, connect, established_bytes, sink, sizes.transfer_bytes, chunk); },
            [&] { return send_through(socat_port, "", 0, sink, sizes.transfer_bytes, chunk); });
    }
    Figure figure{.what = fmt::format("{} MiB through the browser proxy's CONNECT tunnel", sizes.transfer_bytes >> 20),
                  .unit = "MiB/s",
                  .goal = 0.9,
                  .higher_is_better = true,
                  .note =
                      "yardstick: socat relaying the same bytes in 64 KiB reads on the same loopback path, beside "
                      "each round"};
    // Fills in the two speeds from the middle round, reading the unit and direction set above.
    rounds.into(figure);
    return {figure};
}

}  // namespace tavik::bench
