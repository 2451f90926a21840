#include "mcp/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <mutex>
#include <set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/kept_to_the_end.h"
#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"
#include "crypto/secret.h"
#include "net/http_message.h"

namespace tavik::mcp {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

constexpr Logger logger{"tavik_lib::services::vault::mcp::server"};
constexpr size_t read_size = 16 * 1024;
constexpr auto linger_time = 5s;
constexpr auto shortage_pause = 100ms;
/// At exit, once every call under way has its answer: how long the clients have to read them.
constexpr auto answers_read_time = 2s;

std::string serialize(const HttpResponse& response, bool keep_alive, bool with_body) {
    auto text = fmt::format("HTTP/1.1 {}\r\n", net::status_text(response.status));
    for (const auto& [name, value] : response.headers) text += fmt::format("{}: {}\r\n", name, value);
    text += fmt::format("content-length: {}\r\n", response.body.size());
    text += keep_alive ? "\r\n" : "connection: close\r\n\r\n";
    if (with_body) text += response.body;
    return text;
}

HttpResponse answer_cut_off(const HttpRequest&) {
    return {.status = 503};
}

class Connection;

/// What the connections of one listener share. Only `exiting` and `workers` are touched off the network thread.
struct Site {
    /// Copies: a handler left behind at the exit may outlive the caller's.
    const HttpHandler handler;
    const HttpHandler cut_off;
    const HttpLimits limits;
    size_t connections = 0;
    /// Called when a connection ends; declared before `network`, whose end ends the last connections.
    std::function<void()> room_made;
    std::set<Connection*> open;
    /// Set when the server stops: no request is taken any more, and the calls under way are told.
    bool stopping = false;
    std::stop_source exiting;
    /// The requests handed to a worker whose answer has not come back yet.
    size_t answering = 0;
    /// The calls that were answered as cut off at the exit while their handler still ran.
    size_t left_behind = 0;
    /// Connections closed after such an answer, which live on only in their handler's hands.
    size_t closed_but_held = 0;
    asio::io_context network{1};
    /// While it stops, the network runs until every answer is written, whatever it waits for.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> held;
    asio::steady_timer last_reads{network};
    asio::steady_timer calls_bound{network};
    TaskPool workers{"tavik-mcp"};

    void begin_stopping();
    void connection_ended();
    void call_answered();
    void after_answers();
    void cut_off_calls();
    /// Whether every connection has closed.
    bool all_closed() const { return connections == closed_but_held; }
};

/// A request as its worker has it, and its connection too, to answer it in the worker's place if it must.
struct Call {
    Call(std::stop_token hung_up, std::stop_token exiting, HttpRequest asked)
        : stop(std::move(hung_up), std::move(exiting)), request(std::move(asked)) {
        request.stop = stop.token();
    }

    EitherStop stop;
    HttpRequest request;
};

/// Reads a request, has a worker answer it, writes the answer, and starts over.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Site& site, asio::ip::tcp::socket socket, std::string peer)
        : site_(site), socket_(std::move(socket)), deadline_(site.network), peer_(std::move(peer)) {
        ++site_.connections;
        site_.open.insert(this);
    }
    ~Connection() {
        site_.open.erase(this);
        --site_.connections;
        if (closed_but_held_) --site_.closed_but_held;
        site_.connection_ended();
    }

    /// At exit: a connection between requests closes now, one whose call is under way once its answer is sent, and
    /// one that sent its last answer when the client has read it.
    void stop_when_idle() {
        keep_alive_ = false;
        if (answering_ || closing_) return;
        error_code ignored;
        socket_.close(ignored);
    }

    /// At the end of the exit's wait: a call whose handler is still out is answered in its place.
    bool cut_off() {
        if (!call_) return false;
        cut_off_ = true;
        ++site_.left_behind;
        deliver(site_.cut_off(std::exchange(call_, nullptr)->request));
        return true;
    }

    void read_header() {
        parser_.emplace();
        parser_->header_limit(site_.limits.header_bytes);
        parser_->body_limit(site_.limits.body_bytes);
        close_after(site_.limits.idle);
        http::async_read_header(socket_, input_, *parser_, then(&Connection::header_read));
    }

private:
    using Step = void (Connection::*)(error_code, size_t);

    /// One handler type for every step, so that Beast's templates are instantiated once.
    std::function<void(error_code, size_t)> then(Step step) { return std::bind_front(step, shared_from_this()); }

    void header_read(error_code failure, size_t) {
        if (failure || parser_->is_done()) return request_read(failure, 0);
        if (!boost::beast::iequals(parser_->get()[http::field::expect], "100-continue")) return read_body({}, 0);
        send("HTTP/1.1 100 Continue\r\n\r\n", &Connection::read_body);
    }

    void read_body(error_code failure, size_t) {
        if (failure) return;
        close_after(site_.limits.idle);
        http::async_read(socket_, input_, *parser_, then(&Connection::request_read));
    }

    void request_read(error_code failure, size_t) {
        keep_alive_ = !failure && parser_->get().version() == 11 && parser_->keep_alive();
        if (!failure || failure == http::error::body_limit) return hand_to_worker(take_request(bool(failure)));

        const bool malformed = failure.category() == make_error_code(http::error::bad_method).category() &&
                               failure != http::error::end_of_stream && failure != http::error::partial_message;
        if (malformed) respond({.status = failure == http::error::header_limit ? 431 : 400});
    }

    HttpRequest take_request(bool too_large) {
        auto& message = parser_->get();
        const std::string_view target = message.target();
        HttpRequest request{.method = message.method_string(),
                            .path = std::string(target.substr(0, target.find('?'))),
                            .body = too_large ? "" : std::move(message.body()),
                            .body_too_large = too_large,
                            .peer_address = peer_};
        for (const auto& field : message) request.headers.emplace(ascii_lower(field.name_string()), field.value());
        return request;
    }

    /// Once the server has begun to stop, even before the network has heard of it.
    bool stopping() const { return site_.exiting.stop_requested(); }

    void hand_to_worker(HttpRequest request) {
        // A request that came in as the server stopped is not taken.
        if (stopping()) return;
        deadline_.cancel();
        answering_ = true;
        ++site_.answering;
        if (!request.body_too_large) watch_for_hang_up();
        // The pool's own token fires only once the network has gone: the site's fires as the server begins to stop.
        call_ = std::make_shared<Call>(hung_up_.get_token(), site_.exiting.get_token(), std::move(request));
        site_.workers.spawn([self = shared_from_this(), call = call_](std::stop_token) mutable {
            auto response = self->run_handler(call->request);
            // The worker gives its reference away, so that a connection always ends on the network thread.
            auto& network = self->site_.network;
            asio::post(network,
                       std::bind_front(&Connection::answered, std::move(self), std::move(call), std::move(response)));
        });
    }

    HttpResponse run_handler(const HttpRequest& request) const {
        try {
            return site_.handler(request);
        } catch (const std::exception& error) {
            logger.error("处理 {} 时出现异常: {}", request.path, error.what());
            return {.status = 500};
        }
    }

    /// Only a read shows that the client has gone. What it brings in is the next request, and waits in `input_`.
    void watch_for_hang_up() {
        watching_ = input_.size() < site_.limits.header_bytes;
        if (watching_) socket_.async_read_some(input_.prepare(read_size), then(&Connection::watch_ended));
    }

    void watch_ended(error_code failure, size_t count) {
        watching_ = false;
        input_.commit(count);
        if (ready_) return respond(*std::exchange(ready_, std::nullopt));
        if (!failure) return watch_for_hang_up();
        keep_alive_ = false;
        hung_up_.request_stop();
    }

    void answered(const std::shared_ptr<Call>& call, HttpResponse response) {
        // Cut off meanwhile: the client has its answer.
        if (call != call_) return;
        call_ = nullptr;
        deliver(std::move(response));
    }

    void deliver(HttpResponse response) {
        site_.call_answered();
        if (!watching_) return respond(response);
        ready_ = std::move(response);
        error_code ignored;
        socket_.cancel(ignored);
    }

    void respond(const HttpResponse& response) {
        const bool with_body = parser_->get().method() != http::verb::head;
        // The network may not have begun to stop yet: an answer sent once the server stops says that it closes.
        if (stopping()) keep_alive_ = false;
        send(serialize(response, keep_alive_, with_body), &Connection::response_sent);
    }

    void send(std::string bytes, Step next) {
        output_ = std::move(bytes);
        close_after(site_.limits.idle);
        asio::async_write(socket_, asio::buffer(output_), then(next));
    }

    void response_sent(error_code failure, size_t) {
        wipe(output_);
        answering_ = false;
        if (failure) return;
        if (keep_alive_ && !stopping()) return read_header();
        closing_ = true;
        socket_.shutdown(asio::socket_base::shutdown_send, failure);
        // At exit, an answer written on loopback is the client's to read once nothing that it sent is left unread.
        if (stopping() && nothing_unread()) {
            socket_.close(failure);
            // Its handler still holds it: the network need not wait for that.
            if (cut_off_) {
                closed_but_held_ = true;
                ++site_.closed_but_held;
                site_.connection_ended();
            }
            return;
        }
        close_after(linger_time);
        drain(failure, 0);
    }

    bool nothing_unread() {
        error_code failure;
        const auto unread = socket_.available(failure);
        return !failure && unread == 0;
    }

    /// Closing over unread input would reset the connection before the client has read its answer.
    void drain(error_code failure, size_t) {
        if (!failure) socket_.async_read_some(input_.prepare(read_size), then(&Connection::drain));
    }

    void close_after(Duration time) {
        deadline_.expires_after(time);
        deadline_.async_wait([weak = weak_from_this()](error_code called_off) {
            if (const auto self = weak.lock(); self && !called_off) self->socket_.close(called_off);
        });
    }

    Site& site_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer deadline_;
    const std::string peer_;

    boost::beast::flat_buffer input_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<HttpResponse> ready_;
    std::string output_;
    std::stop_source hung_up_;
    /// The request whose handler is out.
    std::shared_ptr<Call> call_;
    bool keep_alive_ = false;
    bool watching_ = false;
    /// From the request's hand-over to a worker until its answer has been sent.
    bool answering_ = false;
    /// Its last answer sent, it waits for the client to close.
    bool closing_ = false;
    /// Answered at the end in its handler's place.
    bool cut_off_ = false;
    bool closed_but_held_ = false;
};

void Site::begin_stopping() {
    stopping = true;
    held.emplace(network.get_executor());
    for (auto* connection : std::vector(open.begin(), open.end())) connection->stop_when_idle();
    calls_bound.expires_after(limits.calls_at_exit);
    calls_bound.async_wait([this](error_code called_off) {
        if (!called_off) cut_off_calls();
    });
    after_answers();
    if (all_closed()) network.stop();
}

/// A handler that has not returned since it was told to stop may wait where no stop reaches (a share that went):
/// its client learns that the call was cut off, and the exit goes on without it.
void Site::cut_off_calls() {
    size_t cut = 0;
    for (auto* connection : std::vector(open.begin(), open.end())) cut += connection->cut_off() ? 1 : 0;
    if (cut == 0) return;
    const std::chrono::duration<double> waited = limits.calls_at_exit;
    logger.error("退出时有 {} 个调用在 {:g}s 内没有结束，已答复为已取消", cut, waited.count());
}

void Site::connection_ended() {
    if (room_made) room_made();
    if (stopping && all_closed()) network.stop();
}

void Site::call_answered() {
    --answering;
    after_answers();
}

/// Once the last call under way has its answer, the clients have a while to read them all; a connection that is
/// still open then is closed with the network.
void Site::after_answers() {
    if (!stopping || answering > 0) return;
    calls_bound.cancel();
    last_reads.expires_after(answers_read_time);
    last_reads.async_wait([this](error_code called_off) {
        if (!called_off) network.stop();
    });
}

class Acceptor {
public:
    Acceptor(Site& site, const UniqueFd& socket)
        : site_(site), readiness_(site.network, socket.get()), pause_(site.network) {
        site_.room_made = [this] {
            if (std::exchange(full_, false) && !site_.stopping) asio::post(site_.network, [this] { accept_waiting(); });
        };
    }
    ~Acceptor() {
        site_.room_made = nullptr;
        readiness_.release();
    }

    /// Asio's own accept would leave the new socket open in child processes. When every place is taken, a client
    /// waits in the queue of the listening socket until a connection ends: closing its connection would fail its call.
    void accept_waiting() {
        while (!site_.stopping) {
            if (site_.connections >= site_.limits.connections) {
                full_ = true;
                return;
            }
            if (auto accepted = net::accept_connection(readiness_.native_handle())) {
                admit(*accepted);
            } else if (accepted.error() != EINTR && accepted.error() != ECONNABORTED) {
                return wait_after(accepted.error());
            }
        }
    }

    /// Takes no connection any more.
    void stop() {
        error_code ignored;
        readiness_.cancel(ignored);
        pause_.cancel();
    }

    Status outcome;

private:
    void admit(const net::Accepted& accepted) {
        // The socket takes a descriptor of its own; the accepted one closes with `accepted`.
        const int own = fcntl(accepted.socket.get(), F_DUPFD_CLOEXEC, 0);
        if (own < 0) return;
        asio::ip::tcp::socket socket(site_.network, asio::ip::tcp::v4(), own);
        error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        const asio::ip::address_v4 address(ntohl(accepted.peer.sin_addr.s_addr));
        std::make_shared<Connection>(site_, std::move(socket), address.to_string())->read_header();
    }

    void wait_after(int cause) {
        const auto resume = [this](error_code) { accept_waiting(); };
        if (cause == EAGAIN) return readiness_.async_wait(asio::posix::descriptor_base::wait_read, resume);
        if (is_one_of(cause, std::array{EMFILE, ENFILE, ENOBUFS, ENOMEM})) {
            pause_.expires_after(shortage_pause);
            return pause_.async_wait(resume);
        }
        outcome = os_error(cause);
        site_.network.stop();
    }

    Site& site_;
    asio::posix::stream_descriptor readiness_;
    asio::steady_timer pause_;
    bool full_ = false;
};

}  // namespace

std::optional<std::string_view> HttpRequest::text_header(const std::string& name) const {
    const auto found = headers.find(name);
    const auto is_visible = [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); };
    if (found == headers.end() || !std::ranges::all_of(found->second, is_visible)) return std::nullopt;
    return found->second;
}

HttpResponse text_response(int status, std::string text) {
    return {status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(text)};
}

HttpResponse json_response(int status, const Json& body) {
    return {status, {{"content-type", "application/json"}}, dump_json(body)};
}

Served serve_http(Listener listener, const HttpHandler& handler, std::stop_token stop, const HttpLimits& limits,
                  const HttpHandler& cut_off) {
    try {
        std::unique_ptr<Site> site(new Site{handler, cut_off ? cut_off : answer_cut_off, limits});
        Served served;
        {
            Acceptor acceptor(*site, listener.socket);
            // The calls under way are told at once, wherever they wait; each answer is still sent before the network
            // goes.
            const std::stop_callback on_stop(stop, [&] {
                site->exiting.request_stop();
                asio::post(site->network, [&] {
                    acceptor.stop();
                    site->begin_stopping();
                });
            });
            acceptor.accept_waiting();
            site->network.run();
            served.outcome = acceptor.outcome;
        }
        served.left_behind = site->left_behind;
        if (served.left_behind > 0) keep_to_the_end(std::move(site));
        return served;
    } catch (const std::exception& error) {
        return {.outcome = custom_error("{}", error.what())};
    }
}

}  // namespace tavik::mcp
