/*
 * Serves scripted replies over loopback, in plain HTTP or TLS on the same port. An acceptor thread
 * gives each connection a thread of its own, which reads requests one after another, records each,
 * finds its route and writes the reply. Tests add routes and read the record from other threads,
 * so routes, requests, hang-ups and the TLS identity share one mutex, and a condition variable
 * tells waiting tests of new requests and hang-ups.
 */
#include "support/http_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "base/encoding.h"
#include "base/polling.h"
#include "base/text.h"
#include "support/loopback_ports.h"
#include "support/results.h"
#include "support/server_connection.h"

namespace tavik::test {
namespace {

bool matches(std::string_view pattern, std::string_view text) {
    const auto prefix = strip_suffix(pattern, "*");
    return prefix ? text.starts_with(*prefix) : text == pattern;
}

std::string wire_form(const Reply& reply, bool head_only) {
    if (reply.fault == Reply::Fault::BeforeHead) return "";
    auto text = fmt::format("HTTP/1.1 {}\r\n", net::status_text(reply.status));
    for (const auto& [name, value] : reply.headers) text += fmt::format("{}: {}\r\n", name, value);
    // A reply that states its own length, even a false one, or its own transfer encoding is sent
    // as it stands.
    if (!net::find_header(reply.headers, "content-length") && !net::find_header(reply.headers, "transfer-encoding")) {
        text += fmt::format("Content-Length: {}\r\n", reply.body.size());
    }
    text += "\r\n";
    if (head_only) return text;
    // With a body of 10 bytes and a fault after 4, the head still promises 10, so the client can
    // tell that the body was cut off.
    return text.append(reply.body, 0, reply.fault == Reply::Fault::MidBody ? reply.bytes_before_fault : text.npos);
}

}  // namespace

std::optional<std::string> ReceivedRequest::parameter(std::string_view name) const {
    for (const auto pair : split(query, "&")) {
        const auto [key, value] = split_once(pair, "=").value_or(std::pair(pair, ""));
        // Plus signs turn into spaces before decoding, so that an encoded plus survives: "a+b%2Bc"
        // becomes "a b+c".
        if (percent_decode(key) == name) return percent_decode(replace_all(value, "+", " "));
    }
    return std::nullopt;
}

Json ReceivedRequest::json() const {
    return must(parse_json(body));
}

Reply Reply::json(const Json& value, int status) {
    return {status, dump_json(value), {{"Content-Type", "application/json"}}};
}

Reply Reply::redirect(std::string location, int status) {
    return {status, "moved", {{"Location", std::move(location)}}};
}

HttpServer::HttpServer() : HttpServer(bind_on_loopback()) {}

HttpServer::HttpServer(LoopbackListener bound) : listener_(std::move(bound.socket)), port_(bound.port) {
    // Listening begins before the constructor returns, so a client may connect even before the
    // acceptor thread runs.
    if (listen(listener_.get(), SOMAXCONN) != 0) must(Status(os_error(errno)));
    acceptor_ = std::jthread([this](std::stop_token stop) { accept_all(stop); });
}

HttpServer::~HttpServer() = default;

void HttpServer::on(std::string method, std::string path, Handler handler) {
    const std::lock_guard lock(mutex_);
    // The newest route comes first, so a test can override an earlier one for the same path.
    routes_.push_front({std::move(method), std::move(path), std::move(handler)});
}

void HttpServer::on(std::string method, std::string path, Reply reply) {
    script(std::move(method), std::move(path), {std::move(reply)});
}

void HttpServer::script(std::string method, std::string path, std::vector<Reply> replies) {
    on(std::move(method), std::move(path),
       [replies = std::move(replies), next = std::make_shared<std::atomic<size_t>>()](const ReceivedRequest&) {
           // The last reply repeats: of two, the third request gets the second again. The list
           // must not be empty, or at() throws. The counter is shared so that copies of the
           // handler advance together.
           return replies.at(std::min((*next)++, replies.size() - 1));
       });
}

fs::path HttpServer::enable_tls(std::string_view host) {
    const std::lock_guard lock(mutex_);
    identity_ = std::make_shared<const TlsIdentity>(host);
    return identity_->certificate();
}

void HttpServer::enable_tls(const fs::path& certificate, const fs::path& key) {
    const std::lock_guard lock(mutex_);
    identity_ = std::make_shared<const TlsIdentity>(certificate, key);
}

std::vector<ReceivedRequest> HttpServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

ReceivedRequest HttpServer::last_request() const {
    const std::lock_guard lock(mutex_);
    if (requests_.empty()) throw std::runtime_error("the server has received no request");
    return requests_.back();
}

std::vector<std::string> HttpServer::request_lines() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& request : requests_) lines.push_back(request.method + " " + request.target);
    return lines;
}

std::vector<ReceivedRequest> HttpServer::requests_for(std::string_view target) const {
    const std::lock_guard lock(mutex_);
    std::vector<ReceivedRequest> found;
    for (const auto& request : requests_) {
        if (request.target == target) found.push_back(request);
    }
    return found;
}

void HttpServer::wait_for_requests(size_t count) const {
    wait_until([&] { return requests_.size() >= count; });
}

void HttpServer::wait_for_hang_ups(size_t count) const {
    wait_until([&] { return hang_ups_ >= count; });
}

void HttpServer::wait_until(const std::function<bool()>& condition) const {
    std::unique_lock lock(mutex_);
    // The condition runs with the mutex held, so it reads the guarded members directly and must
    // not lock again.
    if (!changed_.wait_for(lock, 30s, condition)) throw std::runtime_error("the server waited in vain");
}

void HttpServer::accept_all(std::stop_token stop) {
    std::vector<std::jthread> threads;
    Poller poller({}, stop);
    while (must(poller.wait(listener_.get(), POLLIN)) == Poller::Outcome::Ready) {
        UniqueFd socket(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket) continue;
        // Finished threads stay in the list, so its size numbers connections from 1 in the order
        // they were accepted.
        const int number = static_cast<int>(threads.size()) + 1;
        threads.emplace_back([this, stop, number, socket = std::move(socket)]() mutable {
            ServerConnection connection(std::move(socket));
            // A stop shuts the connection down, which wakes a thread blocked on it; otherwise
            // joining the threads could wait for a client that stays idle.
            const std::stop_callback wake(stop, [&] { connection.shut_down(); });
            serve(connection, number);
        });
    }
}

void HttpServer::serve(ServerConnection& connection, int number) {
    for (;;) {
        // Checked before each request and not just the first, since a client may begin TLS after
        // its CONNECT was answered.
        if (connection.is_greeted_with_tls()) {
            // The temporary lock lives until the end of this statement, so the pointer is copied
            // under it.
            const auto identity = (std::lock_guard(mutex_), identity_);
            if (!identity || !connection.accept_tls(*identity)) return;
        }
        auto request = connection.read_request();
        if (!request) return;
        request->connection = number;
        const auto reply = answer(*request);
        connection.write(wire_form(reply, request->method == "HEAD"));
        if (reply.stalls) {
            connection.wait_for_hang_up();
            const std::lock_guard lock(mutex_);
            ++hang_ups_;
            changed_.notify_all();
        }
        if (reply.fault != Reply::Fault::None || request->header("connection") == "close") return;
    }
}

Reply HttpServer::answer(const ReceivedRequest& request) {
    std::unique_lock lock(mutex_);
    // Recorded before the handler runs, so `wait_for_requests` can return while the reply is still
    // to come.
    requests_.push_back(request);
    changed_.notify_all();
    if (request.method == "CONNECT") return {};
    const auto route = std::ranges::find_if(routes_, [&](const Route& candidate) {
        return matches(candidate.method, request.method) && matches(candidate.path, request.path);
    });
    if (route == routes_.end()) return {404, fmt::format("no route for {} {}", request.method, request.path)};
    // A handler may take long or call the server's own methods, which lock this mutex.
    lock.unlock();
    try {
        return route->handler(request);
    } catch (const std::exception& error) {
        // An exception that left the connection's thread would end the whole test process.
        ADD_FAILURE() << "the handler of " << request.path << " threw: " << error.what();
        return {500};
    }
}

}  // namespace tavik::test
