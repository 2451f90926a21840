#pragma once

#include "support/loopback_ports.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "net/http_message.h"

// Link tavik_test_http_server.
namespace tavik::test {

struct ReceivedRequest {
    std::string method;
    std::string target;  ///< As it was sent: a whole URL when the server is used as a proxy.
    std::string path;    ///< Still percent-encoded.
    std::string query;   ///< Without the "?".
    net::Headers headers;
    std::string body;
    int connection = 0;  ///< Counted from 1.

    std::optional<std::string> header(std::string_view name) const { return net::find_header(headers, name); }
    /// The decoded value of a query parameter.
    std::optional<std::string> parameter(std::string_view name) const;
    Json json() const;
};

struct Reply {
    /// Where a reply stops short.
    enum class Fault { None, BeforeHead, MidBody };

    int status = 200;
    std::string body;
    net::Headers headers;
    Fault fault = Fault::None;
    size_t bytes_before_fault = 0;
    bool stalls = false;  ///< At the fault, waits for the client to hang up instead of hanging up itself.

    static Reply json(const Json& value, int status = 200);
    static Reply redirect(std::string location, int status = 302);
    static Reply hang_up() { return {.fault = Fault::BeforeHead}; }
    static Reply silence() { return {.fault = Fault::BeforeHead, .stalls = true}; }
    /// Announces the whole body but sends only its start.
    Reply cut_after(size_t bytes) const { return {status, body, headers, Fault::MidBody, bytes}; }
    Reply stalled_after(size_t bytes) const { return {status, body, headers, Fault::MidBody, bytes, true}; }
};

class TlsIdentity;
class ServerConnection;

/// A real HTTP server on a free loopback port that records what it is asked. What has no route gets a 404.
/// Used as a proxy, it answers in the place of every host, through CONNECT too.
class HttpServer {
public:
    /// Runs on its connection's thread, and may block.
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    HttpServer();
    /// On a port that the test took before, bound and not yet listening.
    explicit HttpServer(LoopbackListener bound);
    ~HttpServer();

    /// The method may be "*", and the path may end in one. The route that was added last wins.
    void on(std::string method, std::string path, Handler handler);
    void on(std::string method, std::string path, Reply reply);
    /// One reply after the other; the last is repeated.
    void script(std::string method, std::string path, std::vector<Reply> replies);

    /// From now on the port speaks TLS too, as 127.0.0.1 and `host`. Returns the certificate for clients to trust.
    fs::path enable_tls(std::string_view host = "localhost");
    /// The same with a certificate made elsewhere and its key.
    void enable_tls(const fs::path& certificate, const fs::path& key);

    uint16_t port() const { return port_; }
    std::string url(std::string_view path = "") const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
    std::string tls_url(std::string_view path = "") const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }

    std::vector<ReceivedRequest> requests() const;
    ReceivedRequest last_request() const;
    /// "METHOD target" of each request.
    std::vector<std::string> request_lines() const;
    /// Those of one target, as sent: a whole URL for a proxy.
    std::vector<ReceivedRequest> requests_for(std::string_view target) const;

    /// These end the test if it takes half a minute.
    void wait_for_requests(size_t count) const;
    /// Counts the clients that gave up on a stalled reply.
    void wait_for_hang_ups(size_t count) const;

private:
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
    };

    void accept_all(std::stop_token stop);
    void serve(ServerConnection& connection, int number);
    Reply answer(const ReceivedRequest& request);
    void wait_until(const std::function<bool()>& condition) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::list<Route> routes_;
    std::vector<ReceivedRequest> requests_;
    size_t hang_ups_ = 0;
    std::shared_ptr<const TlsIdentity> identity_;

    UniqueFd listener_;
    uint16_t port_ = 0;
    std::jthread acceptor_;
};

}  // namespace tavik::test
