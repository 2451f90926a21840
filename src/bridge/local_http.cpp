#include "bridge/local_http.h"

#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/scope_exit.h"

namespace tavik::bridge {
namespace {

namespace http = boost::beast::http;
using ResponseParser = http::response_parser<http::string_body>;

/// Well below the server's own limit, so that it never closes a connection just as a call goes out on it.
constexpr Duration max_idle_time = 30s;
constexpr uint64_t max_response_bytes = 256 << 20;

tl::unexpected<PostError> post_error(std::string text, bool never_connected = false) {
    return tl::unexpected(PostError{std::move(text), never_connected});
}

Status wait_for(const UniqueFd& socket, short events, Poller& poller) {
    if (TRY(poller.wait(socket.get(), events)) != Poller::Outcome::Ready) return cancelled();
    return {};
}

Result<UniqueFd> connect_to(const net::IpAddress& address, uint16_t port, Poller& poller) {
    const addrinfo hints{.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV, .ai_socktype = SOCK_STREAM};
    addrinfo* peer = nullptr;
    if (const int error = getaddrinfo(address.to_string().c_str(), std::to_string(port).c_str(), &hints, &peer)) {
        return io_error("{}", gai_strerror(error));
    }
    const ScopeExit free_peer([&] { freeaddrinfo(peer); });

    UniqueFd socket(::socket(peer->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket || (connect(socket.get(), peer->ai_addr, peer->ai_addrlen) != 0 && errno != EINPROGRESS)) {
        return os_error(errno);
    }
    TRY(wait_for(socket, POLLOUT, poller));
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) return os_error(error);
    const int on = 1;
    setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

Result<UniqueFd> connect_to(const net::Url& url, Poller& poller, std::stop_token stop) {
    const auto addresses = url.ip() ? std::vector{*url.ip()} : TRY(net::resolve_host(url.host(), stop));
    Result<UniqueFd> socket = os_error(EHOSTUNREACH);
    for (const auto& address : addresses) {
        socket = connect_to(address, *url.port_or_default(), poller);
        if (socket) break;
    }
    return socket;
}

Result<std::string> request_text(const net::Url& url, const net::Headers& headers, std::string_view body) {
    if (url.scheme() != "http") return invalid_input("the endpoint's scheme is {}, not http", url.scheme());
    auto text = fmt::format("POST {}{} HTTP/1.1\r\nHost: {}\r\nAccept: */*\r\n", url.path(),
                            url.query() ? "?" + *url.query() : "", url.host_and_port());
    for (const auto& [name, value] : headers) {
        if (!net::is_header_value(value)) return invalid_input("invalid value of header {}", name);
        text += fmt::format("{}: {}\r\n", name, value);
    }
    return text.append(fmt::format("Content-Length: {}\r\n\r\n", body.size())).append(body);
}

Status send_all(const UniqueFd& socket, std::string_view bytes, Poller& poller) {
    for (;;) {
        const auto count = send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count < 0 && errno != EAGAIN) return os_error(errno);
        if (count > 0) bytes.remove_prefix(count);
        if (bytes.empty()) return {};
        TRY(wait_for(socket, POLLOUT, poller));
    }
}

Status receive(const UniqueFd& socket, ResponseParser& parser, Poller& poller) {
    parser.eager(true);
    parser.body_limit(max_response_bytes);
    std::string unread;
    while (!parser.is_done()) {
        TRY(wait_for(socket, POLLIN, poller));
        char chunk[32 << 10];
        const auto count = recv(socket.get(), chunk, sizeof chunk, 0);
        if (count < 0 && errno == EAGAIN) continue;
        if (count < 0) return os_error(errno);
        if (count == 0 && !parser.is_header_done()) return io_error("connection closed before a response came");

        boost::system::error_code error;
        if (count == 0) {
            parser.put_eof(error);
        } else {
            unread.erase(0, parser.put(boost::asio::buffer(std::as_const(unread.append(chunk, count))), error));
        }
        if (error && error != http::error::need_more) return io_error("invalid HTTP response: {}", error.message());
    }
    return {};
}

/// An idle connection has nothing to read, not even its end.
bool is_still_open(const UniqueFd& socket) {
    char byte = 0;
    return recv(socket.get(), &byte, 1, MSG_PEEK) < 0 && errno == EAGAIN;
}

}  // namespace

UniqueFd LocalHttp::take_idle(const std::string& origin) {
    const std::lock_guard lock(mutex_);
    while (!idle_.empty()) {
        auto idle = std::move(idle_.back());
        idle_.pop_back();
        if (idle.origin == origin && !idle.usable_until.passed() && is_still_open(idle.socket)) {
            return std::move(idle.socket);
        }
    }
    return {};
}

PostResult LocalHttp::post(std::string_view address, const net::Headers& headers, std::string_view body,
                           std::stop_token stop) {
    const auto url = TRY_OR(net::Url::parse(address), post_error(error.text));
    const auto request = TRY_OR(request_text(url, headers, body), post_error(error.text));
    Poller poller({}, stop);
    auto socket = take_idle(url.origin());
    if (!socket) socket = TRY_OR(connect_to(url, poller, stop), post_error(error.text, true));

    // A server that refuses a long request may have answered before it stopped reading.
    const auto sent = send_all(socket, request, poller);
    ResponseParser parser;
    const auto received = receive(socket, parser, poller);
    if (!parser.is_header_done()) return post_error((sent ? received : sent).error().text);

    if (sent && received && parser.keep_alive()) {
        const std::lock_guard lock(mutex_);
        idle_.push_back({url.origin(), std::move(socket), Deadline(max_idle_time)});
    }
    return net::HttpResponse{.status = static_cast<int>(parser.get().result_int()),
                             .body = received ? std::move(parser.get().body()) : ""};
}

}  // namespace tavik::bridge
