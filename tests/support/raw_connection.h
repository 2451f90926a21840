#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>

#include "base/files.h"
#include "support/patience.h"
#include "support/results.h"

namespace tavik::test {

/// A client that sends exactly the bytes it is given.
class RawConnection {
public:
    explicit RawConnection(uint16_t port) : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const timeval waiting{.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(patient(60s)).count()};
        setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &waiting, sizeof waiting);
        sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
        if (connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            must(Status(os_error(errno)));
        }
    }

    void send(std::string_view bytes) const { must(write_all(socket_, bytes)); }
    /// Ends what this side sends; the other direction stays open.
    void finish_sending() const { ::shutdown(socket_.get(), SHUT_WR); }
    std::string receive(size_t count) const { return must(read_up_to(socket_, count)); }
    /// Everything until the server closes the connection.
    std::string receive_all() const { return receive(std::string::npos); }

private:
    UniqueFd socket_;
};

}  // namespace tavik::test
