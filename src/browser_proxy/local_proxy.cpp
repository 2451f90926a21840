#include "browser_proxy/local_proxy.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <set>
#include <thread>

#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"
#include "browser_proxy/peer_owner.h"
#include "browser_proxy/request_head.h"
#include "net/loopback_listener.h"
#include "net/proxy_tunnel.h"

namespace tavik::browser_proxy {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr Logger logger{"tavik_lib::services::browser_proxy::server"};
constexpr std::string_view default_env = "default";
constexpr auto accept_pause = 50ms;
constexpr size_t relay_buffer_bytes = 64 * 1024;
/// Past this many clients a browser is not what is connecting.
constexpr size_t most_connections = 4096;
constexpr std::string_view bad_request = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view bad_gateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view established = "HTTP/1.1 200 Connection Established\r\n\r\n";

using Router = std::function<RouteDecision(const RouteTarget&)>;

SocketEnd socket_end(const tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    net::IpAddress ip{.is_v6 = address.is_v6()};
    if (address.is_v6()) {
        auto bytes = address.to_v6().to_bytes();
        std::ranges::copy(bytes, ip.octets.begin());
    } else {
        auto bytes = address.to_v4().to_bytes();
        std::ranges::copy(bytes, ip.octets.begin());
    }
    return {ip, endpoint.port()};
}

/// A WebSocket in the clear is an HTTP request that upgrades.
bool is_http_like(std::string_view scheme) {
    return scheme == "http" || scheme == "ws";
}

size_t default_connection_limit() {
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return most_connections;
    return std::clamp<size_t>(descriptors.rlim_cur / 4, 1, most_connections);
}

/// The places for client connections that all listeners share. On the loop only.
///
/// A client may be closed for a newer one once it has had its chance to send its head: it sent part of one and
/// stopped, or sent nothing in its first moments. So a flood of clients that never finish their heads goes round its
/// own places and not through a browser's, which come with their heads whole. While no place is free and none may be
/// closed, new clients wait in the listeners' queues, where nobody can close them.
class Admission {
public:
    explicit Admission(size_t limit) : limit_(limit) {}

    /// The places are made before the loop, since the loop's end destroys the connections that still hold one; the
    /// wake for room needs the loop, and goes before it.
    void start(asio::io_context& io) { changed_.emplace(io, asio::steady_timer::time_point::max()); }
    void stop() { changed_.reset(); }

    /// Returns once a new client can be given a place.
    awaitable<void> room() {
        while (open_ >= limit_ && closable_.empty()) {
            error_code woken;
            co_await changed_->async_wait(asio::redirect_error(asio::use_awaitable, woken));
        }
    }
    /// A place for a new client, after `room()` with nothing awaited since. When all are taken, the client that may
    /// be closed and has waited longest is closed to make one.
    uint64_t enter() {
        if (open_ >= limit_) close_longest_wait();
        ++open_;
        return next_id_++;
    }
    /// The client has had its chance: a newer one may take its place.
    void may_close(uint64_t id, tcp::socket& client) {
        if (closed_.contains(id)) return;
        if (closable_.emplace(id, &client).second) wake();
    }
    /// Its head has come: the client is no longer one to close.
    void relaying(uint64_t id) { closable_.erase(id); }
    void leave(uint64_t id) {
        if (closed_.erase(id) != 0) return;
        closable_.erase(id);
        --open_;
        wake();
    }

private:
    void wake() {
        if (changed_) changed_->cancel();
    }

    void close_longest_wait() {
        const auto longest = closable_.begin();
        error_code ignored;
        longest->second->close(ignored);
        logger.debug("[browser-proxy] 连接已满，关闭了等待头部最久的连接");
        closed_.insert(longest->first);
        closable_.erase(longest);
        --open_;
    }

    const size_t limit_;
    size_t open_ = 0;
    uint64_t next_id_ = 0;
    /// In the order they came.
    std::map<uint64_t, tcp::socket*> closable_;
    std::set<uint64_t> closed_;
    /// Never expires: cancelling it wakes whoever waits for room.
    std::optional<asio::steady_timer> changed_;
};

}  // namespace

/// The loop that all listeners and connections run on, and the pool on which connections are opened and peers looked
/// up, since both block.
class ProxyNetwork {
public:
    explicit ProxyNetwork(ProxyLimits limits)
        : limits_(std::move(limits)), admission_(limits_.connections.value_or(default_connection_limit())) {
        admission_.start(io_);
        thread_ = std::thread([this] { run(); });
    }
    ~ProxyNetwork() { stop(); }

    asio::io_context& io() { return io_; }
    const ProxyLimits& limits() const { return limits_; }
    Admission& admission() { return admission_; }

    /// Runs `work` on the pool and resumes the caller on the loop with its result. Not a coroutine itself: the
    /// compiler mishandles the captures of a coroutine that awaits an initiation.
    template <class T>
    auto off_loop(std::function<T(std::stop_token)> work) {
        auto initiation = [this](auto handler, std::function<T(std::stop_token)> work) {
            auto executor = asio::get_associated_executor(handler, io_.get_executor());
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            auto finish = [waiting, executor](T result) {
                asio::post(executor, [waiting, result = std::make_shared<T>(std::move(result))]() mutable {
                    (*waiting)(std::move(*result));
                });
            };
            if (!pool_.spawn([work = std::move(work), finish](std::stop_token stop) { finish(work(stop)); })) {
                finish(tl::unexpected(net::StreamError::stopped()));
            }
        };
        return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(initiation, asio::use_awaitable,
                                                                            std::move(work));
    }

    void stop() {
        pool_.stop();
        io_.stop();
        if (thread_.joinable()) thread_.join();
        admission_.stop();
    }

private:
    void run() {
        set_thread_name("tavik-proxy");
        auto guard = asio::make_work_guard(io_);
        io_.run();
    }

    const ProxyLimits limits_;
    Admission admission_;
    asio::io_context io_{1};
    TaskPool pool_{"tavik-proxy-dial"};
    std::thread thread_;
};

/// One connection being relayed, as the registry of its listener holds it.
struct LiveConnection {
    RouteTarget target;
    std::string label;
    std::function<void()> close;
};

struct ProxyListener {
    ProxyListener(asio::io_context& io, std::string id, Router router, bool record_failures, const Clock& clock)
        : env_id(std::move(id)),
          route(std::move(router)),
          record_failures(record_failures),
          recent(std::make_shared<RecentTable>(clock)),
          acceptor(io) {}

    const std::string env_id;
    const Router route;
    const bool record_failures;
    const std::shared_ptr<RecentTable> recent;
    std::atomic<uint64_t> next_connection_id = 0;
    tcp::acceptor acceptor;
    uint16_t port = 0;

    std::mutex live_mutex;
    std::map<uint64_t, LiveConnection> live;

    /// Decided and closed outside the registry's lock: a decision may detect the system's proxy, and every
    /// connection that opens or ends meanwhile needs the registry.
    size_t close_changed() {
        std::vector<LiveConnection> relaying;
        {
            const std::lock_guard lock(live_mutex);
            for (const auto& [id, connection] : live) relaying.push_back(connection);
        }
        size_t closed = 0;
        for (const auto& connection : relaying) {
            if (route_label(route(connection.target)) == connection.label) continue;
            connection.close();
            ++closed;
        }
        return closed;
    }
};

namespace {

/// Both sides of a tunnel. Closing them ends whatever either direction waits for.
struct Tunnel {
    tcp::socket client;
    tcp::socket server;

    void close() {
        error_code ignored;
        client.close(ignored);
        server.close(ignored);
    }
};

void log_end(const error_code& failure) {
    if (failure != asio::error::operation_aborted) logger.debug("[browser-proxy] 连接结束: {}", failure.message());
}

/// Copies until the source ends, then ends the destination's sending side, so that an answer delimited by the close
/// of its connection reaches the other end. A failure ends both directions.
awaitable<void> copy(std::shared_ptr<Tunnel> tunnel, tcp::socket& from, tcp::socket& to) {
    std::vector<char> buffer(relay_buffer_bytes);
    for (;;) {
        error_code failure;
        auto count =
            co_await from.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, failure));
        if (failure == asio::error::eof) {
            error_code ignored;
            to.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        if (!failure) {
            co_await asio::async_write(to, asio::buffer(buffer.data(), count),
                                       asio::redirect_error(asio::use_awaitable, failure));
        }
        if (failure) {
            log_end(failure);
            tunnel->close();
            co_return;
        }
    }
}

awaitable<bool> send(tcp::socket& socket, std::string_view bytes) {
    if (bytes.empty()) co_return true;
    error_code failure;
    co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                               asio::redirect_error(asio::use_awaitable, failure));
    if (failure) log_end(failure);
    co_return !failure;
}

/// Holds a client's place from its start to its end.
class Place {
public:
    Place(Admission& admission, uint64_t id) : admission_(admission), id_(id) {}
    ~Place() { admission_.leave(id_); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    void may_close(tcp::socket& client) const { admission_.may_close(id_, client); }
    void relaying() const { admission_.relaying(id_); }

private:
    Admission& admission_;
    const uint64_t id_;
};

/// Nothing when the client closed, failed or sent too much before its head ended. A client that stops with part of
/// its head sent may be closed for a newer one.
awaitable<std::optional<HeadReader>> read_head(tcp::socket& client, const Place& place) {
    HeadReader reader;
    std::array<char, head_read_bytes> buffer{};
    for (;;) {
        error_code failure;
        auto count =
            co_await client.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, failure));
        if (failure == asio::error::eof) {
            logger.debug("[browser-proxy] 连接结束: 头部结束前连接已关闭");
            co_return std::nullopt;
        }
        if (failure) {
            log_end(failure);
            co_return std::nullopt;
        }
        switch (reader.add(std::string_view(buffer.data(), count))) {
            case HeadReader::State::Done:
                co_return reader;
            case HeadReader::State::TooLarge:
                logger.debug("[browser-proxy] 连接结束: 头部过大");
                co_return std::nullopt;
            case HeadReader::State::More:
                place.may_close(client);
                break;
        }
    }
}

/// Gives a socket or an acceptor of the loop a copy of the descriptor; the original closes with its owner.
template <class Socket, class Protocol>
error_code assign_copy(Socket& socket, Protocol protocol, const UniqueFd& fd) {
    const int own = fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (own < 0) return {errno, boost::system::system_category()};
    error_code failure;
    socket.assign(protocol, own, failure);
    if (failure) ::close(own);
    return failure;
}

/// The socket of a connection opened off the loop or accepted, handed to the loop.
std::optional<tcp::socket> adopt(asio::io_context& io, UniqueFd fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    tcp::socket socket(io);
    if (assign_copy(socket, address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd)) return std::nullopt;
    return socket;
}

/// What a connection task needs besides its socket.
struct Serving {
    std::shared_ptr<ProxyListener> listener;
    ProxyNetwork& network;
    const Connector& connector;
    DirectFailures& failures;
};

/// How the server side is opened for one request, and what goes to it first.
struct Opening {
    RouteTarget target;
    RouteDecision decision;
    std::string head_to_server;
    bool through_http_upstream = false;  ///< A plain request forwarded whole to an http upstream.
};

std::optional<Opening> plan(const Serving& serving, const RequestHead& head) {
    if (equals_ignoring_ascii_case(head.method, "CONNECT")) {
        auto authority = parse_connect_authority(head.target);
        if (!authority) return std::nullopt;
        auto target = connect_target(authority->host, authority->port);
        auto decision = serving.listener->route(target);
        return Opening{std::move(target), std::move(decision)};
    }
    auto url = net::Url::parse(head.target);
    if (!url || !is_http_like(url->scheme()) || url->host().empty()) return std::nullopt;
    auto target = http_target(*url);
    target.scheme = "http";
    auto decision = serving.listener->route(target);
    if (decision.kind == RouteKind::Upstream && decision.upstream->scheme() == "http") {
        auto whole = head;
        // An http proxy knows no ws: the request upgrades all the same.
        if (url->scheme() == "ws") whole.target = "http" + whole.target.substr(2);
        auto forwarded = build_forward_head(whole, RequestForm::Absolute, net::proxy_authorization(*decision.upstream));
        return Opening{std::move(target), std::move(decision), std::move(forwarded), true};
    }
    auto forwarded = build_forward_head(head, RequestForm::Origin, std::nullopt);
    return Opening{std::move(target), std::move(decision), std::move(forwarded)};
}

void record(const Serving& serving, const Opening& opening, const net::StreamResult<RoutedConnection>& connected) {
    auto& listener = *serving.listener;
    std::optional<std::string> error;
    if (!connected) error = connected.error().text;
    if (listener.record_failures) serving.failures.record(opening.decision.kind, opening.target.host, error);
    auto outcome = !connected             ? ConnectionOutcome::Failed
                   : connected->fell_back ? ConnectionOutcome::FellBack
                                          : ConnectionOutcome::Succeeded;
    listener.recent->record(
        opening.target.host, opening.decision.kind, outcome,
        connected ? std::nullopt : std::optional(failure_of(opening.decision.kind, connected.error())));
}

/// Registered in the listener's live connections while it relays, so that a change of route can close it.
class LiveEntry {
public:
    LiveEntry(ProxyListener& listener, const Opening& opening, std::function<void()> close)
        : listener_(listener), id_(listener.next_connection_id.fetch_add(1)) {
        const std::lock_guard lock(listener_.live_mutex);
        listener_.live.emplace(id_, LiveConnection{opening.target, route_label(opening.decision), std::move(close)});
    }
    ~LiveEntry() {
        const std::lock_guard lock(listener_.live_mutex);
        listener_.live.erase(id_);
    }
    LiveEntry(const LiveEntry&) = delete;
    LiveEntry& operator=(const LiveEntry&) = delete;

private:
    ProxyListener& listener_;
    const uint64_t id_;
};

awaitable<void> relay(Serving serving, std::shared_ptr<Tunnel> tunnel, const Opening& opening,
                      std::string_view leftover, std::string early) {
    auto& io = serving.network.io();
    // The close comes from other threads: it is carried out on the loop.
    const LiveEntry live(*serving.listener, opening, [&io, weak = std::weak_ptr(tunnel)] {
        asio::post(io, [weak] {
            if (auto tunnel = weak.lock()) tunnel->close();
        });
    });
    if (!co_await send(tunnel->server, opening.head_to_server) || !co_await send(tunnel->server, leftover) ||
        !co_await send(tunnel->client, early)) {
        co_return;
    }
    co_await (copy(tunnel, tunnel->client, tunnel->server) && copy(tunnel, tunnel->server, tunnel->client));
}

/// Ends when the client's time for its head is over. Past its first moments it may be closed for a newer client. Both
/// count from the accept, not from the owner check's end, which comes in no order: so clients that sent nothing become
/// ones to close in the order they came, and the one closed is the one that waited longest.
awaitable<void> time_for_head(const ProxyLimits& limits, const Place& place, tcp::socket& client,
                              std::chrono::steady_clock::time_point accepted) {
    asio::steady_timer timer(client.get_executor(), accepted + std::min(limits.first_moments, limits.head_time));
    error_code failure;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, failure));
    // Cancelled: the head came first.
    if (failure) co_return;
    place.may_close(client);
    timer.expires_at(accepted + limits.head_time);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, failure));
}

awaitable<bool> is_own_user(Serving serving, const tcp::socket& client) {
    error_code unknown_listener;
    error_code unknown_peer;
    const auto listener_end = socket_end(client.local_endpoint(unknown_listener));
    const auto peer_end = socket_end(client.remote_endpoint(unknown_peer));
    if (unknown_listener || unknown_peer) co_return false;
    std::function<net::StreamResult<bool>(std::stop_token)> check =
        [&owner_check = serving.network.limits().owner_check, listener_end, peer_end](std::stop_token) {
            return net::StreamResult<bool>(owner_check(listener_end, peer_end));
        };
    const bool own = (co_await serving.network.off_loop(std::move(check))).value_or(false);
    if (!own) logger.debug("[browser-proxy] 拒绝了其他用户的连接: {}", peer_end.port);
    co_return own;
}

awaitable<void> serve(Serving serving, tcp::socket client, uint64_t id,
                      std::chrono::steady_clock::time_point accepted) {
    const Place place(serving.network.admission(), id);
    error_code ignored;
    client.set_option(tcp::no_delay(true), ignored);
    if (!co_await is_own_user(serving, client)) co_return;

    auto head_or_time =
        co_await (read_head(client, place) || time_for_head(serving.network.limits(), place, client, accepted));
    if (head_or_time.index() == 1) {
        logger.debug("[browser-proxy] 连接结束: 头部读取超时");
        co_return;
    }
    auto reader = std::get<0>(std::move(head_or_time));
    if (!reader) co_return;
    place.relaying();
    auto head = parse_request_head(reader->head());
    auto opening = head ? plan(serving, *head) : std::nullopt;
    if (!opening) {
        co_await send(client, bad_request);
        co_return;
    }

    std::function<net::StreamResult<RoutedConnection>(std::stop_token)> open =
        [&connector = serving.connector,
         opening = *opening](std::stop_token stop) -> net::StreamResult<RoutedConnection> {
        if (opening.through_http_upstream) {
            auto connected = TRY(connector.connect_http_upstream(*opening.decision.upstream, stop));
            return RoutedConnection{std::move(connected)};
        }
        return connector.connect_by_route(opening.decision, opening.target.host, opening.target.port, stop);
    };
    auto connected = co_await serving.network.off_loop(std::move(open));
    record(serving, *opening, connected);
    if (!connected) {
        co_await send(client, bad_gateway);
        co_return;
    }
    auto server = adopt(serving.network.io(), std::move(connected->connection.socket));
    if (!server) {
        co_await send(client, bad_gateway);
        co_return;
    }
    auto tunnel = std::make_shared<Tunnel>(Tunnel{std::move(client), std::move(*server)});
    if (!opening->through_http_upstream && opening->head_to_server.empty() &&
        !co_await send(tunnel->client, established)) {
        co_return;
    }
    co_await relay(serving, tunnel, *opening, reader->leftover(), std::move(connected->connection.unread));
}

/// Asio's own accept would leave each client's socket open in the children that any thread starts meanwhile.
awaitable<void> accept_all(Serving serving) {
    auto& acceptor = serving.listener->acceptor;
    auto& admission = serving.network.admission();
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        co_await admission.room();
        auto accepted = net::accept_connection(acceptor.native_handle());
        if (accepted) {
            const auto at = std::chrono::steady_clock::now();
            if (auto client = adopt(serving.network.io(), std::move(accepted->socket))) {
                const auto id = admission.enter();
                asio::co_spawn(acceptor.get_executor(), serve(serving, std::move(*client), id, at), asio::detached);
            }
            // One a turn, as Asio's own accept: a flood of clients must not keep the loop from their connections.
            co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
            continue;
        }
        if (is_one_of(accepted.error(), std::array{EINTR, ECONNABORTED})) continue;
        error_code failure(accepted.error(), boost::system::system_category());
        if (accepted.error() == EAGAIN) {
            co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, failure));
            if (failure == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            if (!failure) continue;
        }
        logger.warn("[browser-proxy] accept 失败: {}", failure.message());
        pause.expires_after(accept_pause);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, failure));
    }
}

}  // namespace

LocalProxies::LocalProxies(ProxyRouter& router, const net::Dialer& dialer, const Clock& clock, ProxyLimits limits)
    : router_(router),
      connector_(dialer),
      clock_(clock),
      failures_(clock),
      network_(std::make_unique<ProxyNetwork>(std::move(limits))) {}

LocalProxies::~LocalProxies() {
    stop();
}

void LocalProxies::stop() {
    network_->stop();
}

std::shared_ptr<ProxyListener> LocalProxies::bind(std::string env_id, bool record_failures) {
    Router route;
    if (env_id == default_env) {
        route = [this](const RouteTarget& target) { return router_.route_request(target); };
    } else {
        route = [this, env_id](const RouteTarget& target) { return router_.route_for_host(env_id, target); };
    }
    auto listener = std::make_shared<ProxyListener>(network_->io(), env_id, std::move(route), record_failures, clock_);
    auto opened = net::listen_on_loopback(0);
    const auto failure = opened ? assign_copy(listener->acceptor, tcp::v4(), opened->socket) : error_code();
    if (!opened || failure) {
        const auto cause = opened ? failure.message() : opened.error().text;
        if (env_id == default_env) {
            logger.warn("[browser-proxy] 本地分流代理启动失败，内置浏览器将跟随系统代理: {}", cause);
        } else {
            logger.warn("[browser-proxy] 环境 {} 的本地监听启动失败: {}", env_id, cause);
        }
        return nullptr;
    }
    listener->port = opened->port;
    return listener;
}

std::optional<uint16_t> LocalProxies::ensure_local_proxy() {
    const std::lock_guard lock(mutex_);
    if (!default_tried_) {
        default_tried_ = true;
        default_ = bind(std::string(default_env), true);
        if (default_) {
            router_.set_shared_listener_port(default_->port);
            asio::co_spawn(network_->io(), accept_all({default_, *network_, connector_, failures_}), asio::detached);
            logger.info("[browser-proxy] 本地分流代理已启动 127.0.0.1:{}", default_->port);
        }
    }
    return default_ ? std::optional(default_->port) : std::nullopt;
}

std::optional<uint16_t> LocalProxies::start_env_proxy(const std::string& env_id) {
    if (auto found = find(env_id)) return found->port;
    auto listener = bind(env_id, false);
    if (!listener) return std::nullopt;
    const std::lock_guard lock(mutex_);
    for (const auto& existing : environments_) {
        // A start at the same time won; this listener closes as it goes.
        if (existing->env_id == env_id) return existing->port;
    }
    environments_.push_back(listener);
    asio::co_spawn(network_->io(), accept_all({listener, *network_, connector_, failures_}), asio::detached);
    logger.info("[browser-proxy] 环境 {} 的本地监听已启动 127.0.0.1:{}", env_id, listener->port);
    return listener->port;
}

bool LocalProxies::running() const {
    const std::lock_guard lock(mutex_);
    return default_ != nullptr;
}

std::shared_ptr<ProxyListener> LocalProxies::find(const std::string& env_id) const {
    const std::lock_guard lock(mutex_);
    if (env_id == default_env) return default_;
    for (const auto& listener : environments_) {
        if (listener->env_id == env_id) return listener;
    }
    return nullptr;
}

void LocalProxies::close_changed_connections() {
    if (auto listener = find(std::string(default_env))) {
        if (auto closed = listener->close_changed()) {
            logger.info("[browser-proxy] 规则变更，已断开 {} 条去向改变的连接", closed);
        }
    }
    std::vector<std::shared_ptr<ProxyListener>> environments;
    {
        const std::lock_guard lock(mutex_);
        environments = environments_;
    }
    for (const auto& listener : environments) disconnect_env_connections(listener->env_id);
}

void LocalProxies::disconnect_env_connections(const std::string& env_id) {
    if (env_id == default_env) return;
    auto listener = find(env_id);
    if (!listener) return;
    if (auto closed = listener->close_changed()) {
        logger.info("[browser-proxy] 环境 {} 出口变更，已断开 {} 条连接", env_id, closed);
    }
}

std::shared_ptr<RecentTable> LocalProxies::find_listener_recent(const std::string& env_id) const {
    auto listener = find(env_id);
    return listener ? listener->recent : nullptr;
}

}  // namespace tavik::browser_proxy
