/*
 * Plays the server's side of a connection, reading HTTP requests with Beast's parser and answering
 * with raw bytes. Received bytes gather in unread_, and the parser removes what it uses, so the
 * start of a following request waits there for the next read_request(). For TLS, accept_tls() must
 * come before anything is read; once tls_ is set, reads and writes go through it. TlsIdentity
 * supplies the certificate and key for that handshake.
 */
#include "support/server_connection.h"

#include <sys/socket.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/process.h"
#include "base/text.h"
#include "support/results.h"

namespace tavik::test {
namespace {

namespace http = boost::beast::http;

constexpr char tls_handshake_record = 0x16;

ReceivedRequest received(http::request<http::string_body> message) {
    ReceivedRequest request{.method = std::string(message.method_string()),
                            .target = std::string(message.target()),
                            .body = std::move(message.body())};
    // Repeated headers stay separate entries.
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    std::string_view local = request.target;
    if (const auto proxied = strip_prefix(local, "http://")) local = proxied->substr(proxied->find('/'));
    std::tie(request.path, request.query) = split_once(local, "?").value_or(std::pair(local, ""));
    return request;
}

}  // namespace

TlsIdentity::TlsIdentity(std::string_view host)
    : folder_(must(TempFolder::create())),
      certificate_(folder_.path() / "certificate.pem"),
      context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
    const auto key = folder_.path() / "key.pem";
    const auto made = must(run_process(
        {"openssl",
         {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=test server",
          "-addext", fmt::format("subjectAltName=IP:127.0.0.1,DNS:{}", host), "-keyout", key, "-out", certificate()}}));
    // An openssl run that exits with an error shows up here, as files that can't be loaded, and
    // its own message goes into the exception.
    if (SSL_CTX_use_certificate_file(context(), certificate().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("no test certificate: " + made.err);
    }
}

TlsIdentity::TlsIdentity(const fs::path& certificate, const fs::path& key)
    : folder_(must(TempFolder::create())),
      certificate_(certificate),
      context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
    if (SSL_CTX_use_certificate_file(context(), certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("no such certificate: " + certificate.string());
    }
}

bool ServerConnection::is_greeted_with_tls() const {
    char first = 0;
    // Peeking leaves the byte in the socket, where the handshake or the HTTP parser still needs
    // it. Once bytes lie in unread_, the next one in the socket is no longer the first, hence the
    // check before it.
    return !tls_ && unread_.empty() && recv(socket_.get(), &first, 1, MSG_PEEK) == 1 && first == tls_handshake_record;
}

bool ServerConnection::accept_tls(const TlsIdentity& identity) {
    tls_.reset(SSL_new(identity.context()));
    return SSL_set_fd(tls_.get(), socket_.get()) == 1 && SSL_accept(tls_.get()) == 1;
}

bool ServerConnection::read_more() {
    char chunk[64 << 10];
    const auto count = tls_ ? SSL_read(tls_.get(), chunk, sizeof chunk) : recv(socket_.get(), chunk, sizeof chunk, 0);
    if (count > 0) unread_.append(chunk, count);
    // A closed connection and a failed read look the same to callers: both give false.
    return count > 0;
}

std::optional<ReceivedRequest> ServerConnection::read_request() {
    http::request_parser<http::string_body> parser;
    // Beast's default limits, 8 KiB of header and 1 MiB of request body, would turn away large
    // requests.
    parser.header_limit(1 << 20);
    parser.body_limit(std::numeric_limits<uint64_t>::max());
    boost::system::error_code error;
    while (!parser.is_done()) {
        // Bytes left from an earlier request are tried first. The socket is read only when there
        // are none, or when the last attempt found too few to go on, which need_more reports.
        if ((unread_.empty() || error) && !read_more()) return std::nullopt;
        const bool had_head = parser.is_header_done();
        error = {};
        unread_.erase(0, parser.put(boost::asio::buffer(unread_), error));
        if (error && error != http::error::need_more) return std::nullopt;
        // True only in the pass that completes the header, so the interim answer goes out once. A
        // client that sent this header may hold its body back until it comes.
        if (!had_head && parser.is_header_done() && parser.get()[http::field::expect] == "100-continue") {
            write("HTTP/1.1 100 Continue\r\n\r\n");
        }
    }
    return received(parser.release());
}

void ServerConnection::write(std::string_view bytes) {
    if (tls_) {
        SSL_write(tls_.get(), bytes.data(), static_cast<int>(bytes.size()));
    } else {
        // Without this flag, writing to a client that has hung up would raise SIGPIPE, which by
        // default ends the whole test process.
        send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
}

void ServerConnection::wait_for_hang_up() {
    while (read_more()) unread_.clear();
}

void ServerConnection::shut_down() const {
    // This ends the connection in both directions but leaves the descriptor open, so a read that
    // waits on it in another thread returns.
    shutdown(socket_.get(), SHUT_RDWR);
}

}  // namespace tavik::test
