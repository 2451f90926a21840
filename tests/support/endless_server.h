#pragma once

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <list>
#include <thread>

#include "base/files.h"
#include "base/polling.h"
#include "support/loopback_ports.h"
#include "support/results.h"

namespace tavik::test {

/// A hostile server on loopback: it answers every request with a head and then a body that never ends, piece after
/// piece, for as long as the client reads. It stops when the client hangs up or the server goes.
class EndlessServer {
public:
    /// The body's piece with the given number, counted from 0.
    using Piece = std::function<std::string(uint64_t number)>;

    /// `head_fields` are header lines, each ending in "\r\n".
    EndlessServer(std::string head_fields, Piece piece)
        : head_fields_(std::move(head_fields)), piece_(std::move(piece)), listener_(listen_on_loopback()) {
        acceptor_ = std::jthread([this](std::stop_token stop) { accept_all(stop); });
    }
    ~EndlessServer() {
        acceptor_.request_stop();
        acceptor_.join();
    }

    uint16_t port() const { return listener_.port; }
    std::string url(std::string_view path = "") const {
        return fmt::format("http://127.0.0.1:{}{}", listener_.port, path);
    }
    uint64_t bytes_sent() const { return sent_; }
    size_t requests() const { return requests_; }

private:
    struct Connection {
        std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
        std::jthread thread;
    };

    void accept_all(std::stop_token stop) {
        // Ended connections are joined as new ones come, so that a long run keeps no stacks of the old.
        std::list<Connection> connections;
        Poller poller({}, stop);
        while (must(poller.wait(listener_.socket.get(), POLLIN)) == Poller::Outcome::Ready) {
            UniqueFd client(accept4(listener_.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            std::erase_if(connections, [](const Connection& connection) { return connection.ended->load(); });
            auto& connection = connections.emplace_back();
            connection.thread = std::jthread([this, stop, ended = connection.ended, client = std::move(client)] {
                serve(client, stop);
                *ended = true;
            });
        }
    }

    void serve(const UniqueFd& client, std::stop_token stop) {
        if (!read_head(client, stop)) return;
        ++requests_;
        if (!send(client, "HTTP/1.1 200 OK\r\n" + head_fields_ + "Connection: close\r\n\r\n", stop)) return;
        for (uint64_t number = 0; send(client, piece_(number), stop); ++number) {
        }
    }

    static bool read_head(const UniqueFd& client, std::stop_token stop) {
        std::string head;
        Poller poller({}, stop);
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (must(poller.wait(client.get(), POLLIN)) != Poller::Outcome::Ready) return false;
            char buffer[4096];
            const auto count = ::recv(client.get(), buffer, sizeof buffer, 0);
            if (count <= 0) return false;
            head.append(buffer, static_cast<size_t>(count));
        }
        return true;
    }

    /// False once the client has gone, or the server is ending.
    bool send(const UniqueFd& client, std::string_view bytes, std::stop_token stop) {
        Poller poller({}, stop);
        while (!bytes.empty()) {
            if (must(poller.wait(client.get(), POLLOUT)) != Poller::Outcome::Ready) return false;
            const auto count = ::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count < 0 && errno == EAGAIN) continue;
            if (count <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(count));
            sent_ += static_cast<uint64_t>(count);
        }
        return true;
    }

    const std::string head_fields_;
    const Piece piece_;
    const LoopbackListener listener_;
    std::atomic<uint64_t> sent_ = 0;
    std::atomic<size_t> requests_ = 0;
    std::jthread acceptor_;
};

}  // namespace tavik::test
