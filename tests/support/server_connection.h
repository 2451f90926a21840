#pragma once

#include <openssl/ssl.h>

#include "support/http_server.h"

// The wire below HttpServer.
namespace tavik::test {

/// A fresh self-signed certificate and its key.
class TlsIdentity {
public:
    explicit TlsIdentity(std::string_view host);
    /// A certificate made elsewhere, such as one of a test CA's, and its key.
    TlsIdentity(const fs::path& certificate, const fs::path& key);

    fs::path certificate() const { return certificate_; }
    SSL_CTX* context() const { return context_.get(); }

private:
    TempFolder folder_;
    fs::path certificate_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
};

class ServerConnection {
public:
    explicit ServerConnection(UniqueFd socket) : socket_(std::move(socket)) {}

    /// Waits for the client's next byte, and leaves it unread.
    bool is_greeted_with_tls() const;
    bool accept_tls(const TlsIdentity& identity);

    /// Nothing once the client has gone, or speaks no HTTP.
    std::optional<ReceivedRequest> read_request();
    void write(std::string_view bytes);
    void wait_for_hang_up();
    /// Wakes whoever waits on the connection.
    void shut_down() const;

private:
    bool read_more();

    UniqueFd socket_;
    std::unique_ptr<SSL, decltype(&SSL_free)> tls_{nullptr, SSL_free};
    std::string unread_;
};

}  // namespace tavik::test
