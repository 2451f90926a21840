/*
 * Speaks just enough MQTT over a loopback socket to turn down chosen subscriptions, or to drop a
 * client at its SUBSCRIBE. The constructor gets a port and then starts a thread that accepts
 * connections; each connection gets its own thread, which reads packets and replies to CONNECT and
 * SUBSCRIBE. The destructor shuts the sockets down to wake threads blocked in accept or recv, and
 * the accepting thread is joined afterwards, as the members are destroyed.
 */
#include "mqtt/refusing_broker.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <stdexcept>

namespace tavik::test {
namespace {

constexpr uint8_t connect_type = 1;
constexpr uint8_t subscribe_type = 8;
constexpr uint8_t suback_failure = 0x80;

bool read_exactly(int peer, char* into, size_t count) {
    for (size_t done = 0; done < count;) {
        // TCP may hand over a packet in pieces, so this goes on from where the last piece ended. A
        // count of zero succeeds without a read, which packets with an empty body need.
        const auto got = recv(peer, into + done, count - done, 0);
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

/// The next packet's type and body, or nothing when the client has gone.
std::optional<std::pair<uint8_t, std::string>> read_packet(int peer) {
    char first = 0;
    if (!read_exactly(peer, &first, 1)) return std::nullopt;
    size_t length = 0;
    // The length comes in groups of seven bits, lowest first, and a set high bit says that another
    // follows: 0xC1 0x02 is 65 + (2 << 7) = 321. A fifth digit ends the connection.
    for (unsigned shift = 0;; shift += 7) {
        char digit = 0;
        if (shift > 21 || !read_exactly(peer, &digit, 1)) return std::nullopt;
        length |= size_t{static_cast<uint8_t>(digit) & 0x7Fu} << shift;
        if ((static_cast<uint8_t>(digit) & 0x80) == 0) break;
    }
    std::string body(length, '\0');
    if (!read_exactly(peer, body.data(), length)) return std::nullopt;
    return std::pair{static_cast<uint8_t>(static_cast<uint8_t>(first) >> 4), std::move(body)};
}

void send_bytes(int peer, std::string_view bytes) {
    // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the test
    // process.
    std::ignore = send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace

RefusingBroker::RefusingBroker(std::set<std::string> refused, bool hangs_up)
    : refused_(std::move(refused)), hangs_up_(hangs_up), socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Port 0 lets the system pick a free one, which getsockname then reads back.
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t size = sizeof address;
    if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(socket_.get(), 8) != 0 ||
        getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no port for the refusing broker");
    }
    port_ = ntohs(address.sin_port);
    serving_ = std::jthread([this] { serve(); });
}

RefusingBroker::~RefusingBroker() {
    shutdown(socket_.get(), SHUT_RDWR);
    std::lock_guard lock(peers_mutex_);
    for (const int peer : peers_) shutdown(peer, SHUT_RDWR);
}

std::string RefusingBroker::profile() const {
    return fmt::format(R"({{"host": "127.0.0.1", "port": {}}})", port_);
}

void RefusingBroker::serve() {
    std::vector<std::jthread> peers;
    while (true) {
        const int peer = accept(socket_.get(), nullptr, nullptr);
        if (peer < 0) break;
        ++connections_;
        {
            std::lock_guard lock(peers_mutex_);
            peers_.push_back(peer);
            connected_at_.push_back(std::chrono::steady_clock::now());
        }
        peers.emplace_back([this, peer] { answer(peer); });
    }
    // Closed only once no thread reads them, which the destructor's shutdown brings about.
    peers.clear();
    for (const int peer : peers_) close(peer);
}

void RefusingBroker::answer(int peer) const {
    while (const auto packet = read_packet(peer)) {
        const auto& [type, body] = *packet;
        // The length is given because the zero bytes would otherwise end the string.
        if (type == connect_type) send_bytes(peer, std::string("\x20\x02\x00\x00", 4));
        if (type != subscribe_type || body.size() < 2) continue;
        if (hangs_up_) {
            shutdown(peer, SHUT_RDWR);
            return;
        }
        std::string codes;
        // An entry is a two-byte length, the filter and a QoS byte. "a/b" takes 00 03, three
        // characters and one byte, so `at` goes from 2 to 8.
        for (size_t at = 2; at + 2 <= body.size();) {
            const auto length =
                static_cast<size_t>(static_cast<uint8_t>(body[at]) << 8 | static_cast<uint8_t>(body[at + 1]));
            const auto filter = body.substr(at + 2, length);
            const auto qos = at + 2 + length < body.size() ? body[at + 2 + length] : '\0';
            codes.push_back(refused_.contains(filter) ? static_cast<char>(suback_failure) : qos);
            at += 3 + length;
        }
        // The client matches the answer to its request by the packet id, the first two bytes of
        // the body, and reads the codes in the order of its filters.
        std::string suback{static_cast<char>(0x90), static_cast<char>(2 + codes.size()), body[0], body[1]};
        send_bytes(peer, suback + codes);
    }
}

}  // namespace tavik::test
