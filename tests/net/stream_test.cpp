#include "net/stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <condition_variable>
#include <latch>
#include <list>

#include "net/app_proxy.h"
#include "support/http_server.h"
#include "support/proxy_servers.h"
#include "support/results.h"
#include "support/test_ca.h"

namespace tavik::test {
namespace {

using namespace net;
using testing::HasSubstr;
using testing::Not;
using Kind = StreamError::Kind;
using Clock = std::chrono::steady_clock;

constexpr size_t line_limit = 1024;

sockaddr_in address_of(std::string_view ip, uint16_t port) {
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port)};
    inet_pton(AF_INET, std::string(ip).c_str(), &address.sin_addr);
    return address;
}

UniqueFd listening_socket(std::string_view ip, uint16_t port, int backlog) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = address_of(ip, port);
    if (bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket.get(), backlog) != 0) {
        must(Status(os_error(errno)));
    }
    return socket;
}

uint16_t port_of(const UniqueFd& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

/// A server of a line protocol of the test's own. It greets with "hello" and echoes each line, but "STARTTLS" starts
/// TLS, "SMUGGLE" does so after a line in the clear, "SILENCE" makes it wait for the client to hang up, "PAUSE" sends
/// half a line and waits for `resume()`, and "BYE" hangs up in the middle of a line.
struct LineServerOptions {
    std::optional<TestCa::Issued> identity;
    bool tls_at_once = false;
};

class LineServer {
public:
    explicit LineServer(LineServerOptions options = {}) : tls_at_once_(options.tls_at_once) {
        if (options.identity) {
            context_.reset(SSL_CTX_new(TLS_server_method()));
            if (SSL_CTX_use_certificate_file(context_.get(), options.identity->certificate.c_str(), SSL_FILETYPE_PEM) !=
                    1 ||
                SSL_CTX_use_PrivateKey_file(context_.get(), options.identity->key.c_str(), SSL_FILETYPE_PEM) != 1) {
                throw std::runtime_error("the server's certificate does not load");
            }
        }
        acceptor_ = std::jthread([this] { accept_all(); });
    }

    ~LineServer() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
            for (const auto& socket : sockets_) shutdown(socket.get(), SHUT_RDWR);
        }
        changed_.notify_all();
        shutdown(listener_.get(), SHUT_RDWR);
        acceptor_.join();
        connections_.clear();
    }

    uint16_t port() const { return port_; }

    void resume() {
        const std::lock_guard lock(mutex_);
        resumed_ = true;
        changed_.notify_all();
    }
    void wait_until_silent() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return silent_; });
    }
    int connections() const {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(sockets_.size());
    }

private:
    class Connection {
    public:
        explicit Connection(int socket) : socket_(socket) {}

        bool accept_tls(SSL_CTX* context) {
            tls_.reset(SSL_new(context));
            return SSL_set_fd(tls_.get(), socket_) == 1 && SSL_accept(tls_.get()) == 1;
        }
        void write(std::string_view bytes) {
            if (tls_) {
                SSL_write(tls_.get(), bytes.data(), static_cast<int>(bytes.size()));
            } else {
                send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            }
        }
        std::optional<std::string> read_line() {
            for (;;) {
                if (const auto end = unread_.find('\n'); end != std::string::npos) {
                    auto line = unread_.substr(0, end);
                    unread_.erase(0, end + 1);
                    if (line.ends_with('\r')) line.pop_back();
                    return line;
                }
                char chunk[4096];
                const auto count =
                    tls_ ? SSL_read(tls_.get(), chunk, sizeof chunk) : recv(socket_, chunk, sizeof chunk, 0);
                if (count <= 0) return std::nullopt;
                unread_.append(chunk, count);
            }
        }

    private:
        int socket_;
        std::unique_ptr<SSL, decltype(&SSL_free)> tls_{nullptr, SSL_free};
        std::string unread_;
    };

    void accept_all() {
        for (;;) {
            UniqueFd socket(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!socket) return;
            const std::lock_guard lock(mutex_);
            if (closing_) return;
            // Owned here, so that a closing server never shuts down a number that has been reused.
            const int descriptor = sockets_.emplace_back(std::move(socket)).get();
            connections_.emplace_back([this, descriptor] {
                Connection connection(descriptor);
                serve(connection);
                shutdown(descriptor, SHUT_RDWR);
            });
        }
    }

    void serve(Connection& connection) {
        if (tls_at_once_ && !connection.accept_tls(context_.get())) return;
        connection.write("hello\r\n");
        while (const auto line = connection.read_line()) {
            if (*line == "STARTTLS" || *line == "SMUGGLE") {
                connection.write(*line == "STARTTLS" ? "go ahead\r\n" : "go ahead\r\nsmuggled\r\n");
                if (!connection.accept_tls(context_.get())) return;
            } else if (*line == "SILENCE") {
                {
                    const std::lock_guard lock(mutex_);
                    silent_ = true;
                }
                changed_.notify_all();
                while (connection.read_line()) {
                }
            } else if (*line == "PAUSE") {
                connection.write("par");
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return resumed_ || closing_; });
                lock.unlock();
                connection.write("tial\r\n");
            } else if (*line == "BYE") {
                connection.write("by");
                return;
            } else {
                connection.write(*line + "\r\n");
            }
        }
    }

    const bool tls_at_once_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, SSL_CTX_free};
    UniqueFd listener_ = listening_socket("127.0.0.1", 0, SOMAXCONN);
    const uint16_t port_ = port_of(listener_);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<UniqueFd> sockets_;
    bool closing_ = false;
    bool silent_ = false;
    bool resumed_ = false;
    std::list<std::jthread> connections_;
    std::jthread acceptor_;
};

/// A listener on 127.0.0.2 whose queue is full, so that the system drops every further attempt to connect and the
/// connecting side waits, as for a host that is down.
class DeadAddress {
public:
    explicit DeadAddress(uint16_t port) : listener_(listening_socket("127.0.0.2", port, 0)) {
        const auto address = address_of("127.0.0.2", port);
        for (auto& waiting : queue_) {
            waiting = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            connect(waiting.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    }

private:
    const UniqueFd listener_;
    UniqueFd queue_[1];
};

Resolver answering(std::map<std::string, std::vector<std::string>> table) {
    return [table](const std::string& host, std::stop_token, const Deadline&) -> Result<std::vector<IpAddress>> {
        const auto found = table.find(host);
        if (found == table.end()) return io_error("no such name");
        std::vector<IpAddress> addresses;
        for (const auto& text : found->second) addresses.push_back(*IpAddress::parse(text));
        return addresses;
    };
}

template <class T>
StreamError error_of(StreamResult<T> result) {
    if (result) throw std::runtime_error("it succeeded");
    return result.error();
}

/// Says "hello" and echoes a line, as LineServer does.
void expect_conversation(Stream stream) {
    EXPECT_EQ(must(stream.read_line(line_limit)), "hello");
    must(stream.write("ping\r\n"));
    EXPECT_EQ(must(stream.read_line(line_limit)), "ping");
}

class Streams : public testing::Test {
protected:
    Dialer dialer_with(Resolver resolve) const { return Dialer(proxy, ca.certificate(), std::move(resolve)); }

    TestCa ca;
    AppProxy proxy;
    Dialer dialer = dialer_with(answering({{"mail.test", {"127.0.0.1"}}}));
};

TEST_F(Streams, TrustsOnlyACertificateThatIsValidForItsHost) {
    struct Case {
        std::string certified;
        bool expired;
        std::string host;
        std::string failure;
    };
    for (const auto& [certified, expired, host, failure] : std::vector<Case>{
             {"mail.test", false, "mail.test", ""},
             {"127.0.0.1", false, "127.0.0.1", ""},
             {"other.test", false, "mail.test", "证书校验失败: hostname mismatch"},
             {"127.0.0.2", false, "127.0.0.1", "证书校验失败: IP address mismatch"},
             {"mail.test", true, "mail.test", "证书校验失败: certificate has expired"},
         }) {
        LineServer server({.identity = ca.issue(certified, expired), .tls_at_once = true});
        auto opened = dialer.open({.host = host, .port = server.port(), .tls = true});
        if (failure.empty()) {
            expect_conversation(must(std::move(opened)));
        } else {
            const auto error = error_of(std::move(opened));
            EXPECT_EQ(error.kind, Kind::Tls) << certified;
            EXPECT_THAT(error.text, HasSubstr(failure));
        }
    }

    const TestCa stranger;
    LineServer server({.identity = stranger.issue("mail.test"), .tls_at_once = true});
    EXPECT_THAT(error_of(dialer.open({.host = "mail.test", .port = server.port(), .tls = true})).text,
                HasSubstr("unable to get local issuer certificate"));
    const Dialer untrusting(proxy, {}, answering({{"mail.test", {"127.0.0.1"}}}));
    EXPECT_THAT(error_of(untrusting.open({.host = "mail.test", .port = server.port(), .tls = true})).text,
                HasSubstr("证书校验失败"));

    const LineServer plain;
    EXPECT_EQ(error_of(dialer.open({.host = "mail.test", .port = plain.port(), .tls = true})).kind, Kind::Tls);
}

TEST_F(Streams, UpgradesAPlainStreamWithStartTls) {
    LineServer server({.identity = ca.issue("mail.test")});
    auto stream = must(dialer.open({.host = "mail.test", .port = server.port()}));
    EXPECT_EQ(must(stream.read_line(line_limit)), "hello");
    must(stream.write("STARTTLS\r\n"));
    EXPECT_EQ(must(stream.read_line(line_limit)), "go ahead");
    must(stream.start_tls());
    EXPECT_TRUE(stream.is_tls());
    must(stream.write("in secret\r\n"));
    EXPECT_EQ(must(stream.read_line(line_limit)), "in secret");
    EXPECT_EQ(error_of(std::move(stream).release()).kind, Kind::Tls);

    // Whatever came in the clear before the handshake would pass for the server's word after it.
    auto smuggled = must(dialer.open({.host = "mail.test", .port = server.port()}));
    EXPECT_EQ(must(smuggled.read_line(line_limit)), "hello");
    must(smuggled.write("SMUGGLE\r\n"));
    EXPECT_EQ(must(smuggled.read_line(line_limit)), "go ahead");
    EXPECT_EQ(error_of(smuggled.start_tls()).kind, Kind::Tls);
}

TEST_F(Streams, ReadsLinesAndLengthsWithinTheirBounds) {
    LineServer server;
    auto stream = must(dialer.open({.host = "mail.test", .port = server.port()}));
    must(stream.write("hello\r\n"));
    EXPECT_EQ(must(stream.read_exactly(3)), "hel");
    EXPECT_EQ(must(stream.read_line(2)), "lo");
    EXPECT_EQ(must(stream.read_exactly(7)), "hello\r\n");
    must(stream.write(std::string(line_limit, 'x') + "\n" + std::string(line_limit + 1, 'y') + "\n"));
    EXPECT_EQ(must(stream.read_line(line_limit)), std::string(line_limit, 'x'));
    EXPECT_EQ(error_of(stream.read_line(line_limit)).kind, Kind::TooLong);

    auto ending = must(dialer.open({.host = "mail.test", .port = server.port()}));
    must(ending.write("BYE\n"));
    EXPECT_EQ(must(ending.read_line(line_limit)), "hello");
    const auto cut = error_of(ending.read_line(line_limit));
    EXPECT_EQ(cut.kind, Kind::Closed);
    EXPECT_EQ(cut.text, "early eof");

    auto released = must(std::move(must(dialer.open({.host = "mail.test", .port = server.port()}))).release());
    EXPECT_TRUE(released.socket);
}

TEST_F(Streams, KeepsWhatCameBeforeAnIdleTimeOut) {
    LineServer server;
    auto stream = must(dialer.open({.host = "mail.test", .port = server.port(), .idle_timeout = 200ms}));
    EXPECT_EQ(must(stream.read_line(line_limit)), "hello");
    must(stream.write("PAUSE\r\n"));
    const auto started = Clock::now();
    const auto error = error_of(stream.read_line(line_limit));
    EXPECT_EQ(error.kind, Kind::Timeout);
    EXPECT_EQ(error.text, "等待对方超时（200 毫秒无数据往来）");
    EXPECT_GE(Clock::now() - started, 200ms);

    server.resume();
    stream.set_idle_timeout(std::nullopt);
    EXPECT_EQ(must(stream.read_line(line_limit)), "partial");
}

TEST_F(Streams, EndsABlockedReadOrConnectPromptlyWhenStopped) {
    LineServer server;
    const DeadAddress dead(server.port());
    std::latch looked_up(1);
    const Dialer dialer(proxy, {}, [&](const std::string& host, std::stop_token, const Deadline&) {
        if (host == "mail.test") return std::vector{*IpAddress::parse("127.0.0.1")};
        looked_up.count_down();
        return std::vector{*IpAddress::parse("127.0.0.2")};
    });

    // How long the call takes to end once its stop token fires, which happens when `blocked` says it is blocked.
    const auto time_to_stop = [](auto call, auto blocked) {
        std::stop_source stopping;
        Clock::time_point asked;
        std::jthread stopper([&] {
            blocked();
            asked = Clock::now();
            stopping.request_stop();
        });
        const auto error = call(stopping.get_token());
        const auto ended = Clock::now();
        stopper.join();
        EXPECT_EQ(error.kind, Kind::Stopped);
        return ended - asked;
    };

    std::optional<Stream> stream;
    const auto read_silence = [&](std::stop_token stop) {
        stream = must(dialer.open({.host = "mail.test", .port = server.port(), .stop = stop}));
        EXPECT_EQ(must(stream->read_line(line_limit)), "hello");
        must(stream->write("SILENCE\r\n"));
        return error_of(stream->read_line(line_limit));
    };
    EXPECT_LT(time_to_stop(read_silence, [&] { server.wait_until_silent(); }), 100ms);

    const auto connect_to_dead = [&](std::stop_token stop) {
        return error_of(dialer.open({.host = "down.test", .port = server.port(), .stop = stop}));
    };
    EXPECT_LT(time_to_stop(connect_to_dead, [&] { looked_up.wait(); }), 100ms);
}

TEST_F(Streams, RacesPastADeadAddressAndTimesOutOnOneAlone) {
    LineServer server;
    const DeadAddress dead(server.port());
    const auto dialer =
        dialer_with(answering({{"mail.test", {"127.0.0.2", "127.0.0.1"}}, {"down.test", {"127.0.0.2"}}}));

    const auto started = Clock::now();
    auto stream = must(dialer.open({.host = "mail.test", .port = server.port(), .connect_timeout = 10s}));
    EXPECT_LT(Clock::now() - started, 1s);
    expect_conversation(std::move(stream));

    const auto error = error_of(dialer.open({.host = "down.test", .port = server.port(), .connect_timeout = 300ms}));
    EXPECT_EQ(error.kind, Kind::Timeout);
    EXPECT_EQ(error.text, fmt::format("连接 down.test:{} 超时", server.port()));
}

TEST_F(Streams, ReachesItsHostThroughEachKindOfProxy) {
    // tinyproxy takes no other characters in its settings.
    const ProxyLogin http_login{"me", "s3cret-pass"};
    const ProxyLogin socks_login{"me", "p@ss 口令"};
    const ProxyLogin wrong{"me", "not it"};
    const HttpProxy open_http;
    const HttpProxy closed_http(http_login);
    const SocksProxy open_socks;
    const SocksProxy closed_socks(socks_login);
    LineServer server({.identity = ca.issue("127.0.0.1"), .tls_at_once = true});

    struct Case {
        std::string proxy;
        std::string failure;
    };
    for (const auto& [proxy_url, failure] : std::vector<Case>{
             {open_http.url(), ""},
             {closed_http.url(http_login), ""},
             {closed_http.url(wrong), "上游代理拒绝了连接：HTTP/1.0 401 Unauthorized"},
             {closed_http.url(), "上游代理拒绝了连接：HTTP/1.0 407 Proxy Authentication Required"},
             {open_socks.url(), ""},
             {closed_socks.url(socks_login), ""},
             {closed_socks.ProxyProgram::url("socks5h", socks_login), ""},
             {closed_socks.url(wrong), "SOCKS5 代理认证失败（用户名或密码不对）"},
             {closed_socks.url(), "SOCKS5 代理不接受可用的认证方式"},
             {fmt::format("socks4://127.0.0.1:{}", open_socks.port()), "不支持的上游代理协议 socks4"},
         }) {
        const auto choice = ProxyChoice::through(must(parse_proxy_url(proxy_url)));
        auto opened = dialer.open({.host = "127.0.0.1", .port = server.port(), .tls = true, .proxy = choice});
        if (failure.empty()) {
            expect_conversation(must(std::move(opened)));
        } else {
            const auto error = error_of(std::move(opened));
            EXPECT_EQ(error.text, failure) << proxy_url;
        }
    }

    const auto unanswered = fmt::format("http://me:hunter22@127.0.0.1:{}", LineServer().port());
    const auto error = error_of(dialer.open({.host = "127.0.0.1",
                                             .port = server.port(),
                                             .proxy = ProxyChoice::through(must(parse_proxy_url(unanswered)))}));
    EXPECT_EQ(error.kind, Kind::Connect);
    EXPECT_EQ(error.text, fmt::format("连接上游代理 http://127.0.0.1:{} 失败: Connection refused",
                                      must(parse_proxy_url(unanswered)).port().value()));
}

TEST_F(Streams, FollowsTheApplicationsProxyUnlessToldOtherwise) {
    HttpServer relay;
    relay.on("GET", "/", Reply{200, "relayed"});
    const Dialer trusting(proxy, relay.enable_tls("api.test"), answering({{"api.test", {"127.0.0.1"}}}));
    proxy.install(must(parse_proxy_url(relay.url())), "");

    auto tunnelled = must(trusting.open({.host = "api.test", .port = 443, .tls = true}));
    must(tunnelled.write("GET / HTTP/1.1\r\nHost: api.test\r\n\r\n"));
    EXPECT_EQ(must(tunnelled.read_line(line_limit)), "HTTP/1.1 200 OK");
    EXPECT_EQ(relay.request_lines(), (std::vector<std::string>{"CONNECT api.test:443", "GET /"}));

    LineServer server;
    auto direct = must(dialer.open({.host = "mail.test", .port = server.port(), .proxy = ProxyChoice::direct()}));
    expect_conversation(std::move(direct));
    EXPECT_EQ(relay.requests().size(), 2U);
}

TEST_F(Streams, GuardsAgainstInternalAddressesAndConnectsOnlyToThoseItChecked) {
    HttpServer relay;
    proxy.install(must(parse_proxy_url(relay.url())), "");
    const Dialer dialer(proxy, relay.enable_tls("api.test"),
                        answering({{"api.test", {"93.184.216.34"}}, {"inside.test", {"8.8.8.8", "10.0.0.1"}}}));

    for (const auto* host : {"127.0.0.1", "[::1]", "169.254.169.254", "inside.test"}) {
        const auto error = error_of(dialer.open({.host = host, .port = 443, .guarded = true}));
        EXPECT_EQ(error.kind, Kind::Refused);
        EXPECT_THAT(error.text, HasSubstr("SSRF 守卫拒绝"));
    }
    EXPECT_EQ(error_of(dialer.open({.host = "nowhere.test", .port = 443, .guarded = true})).kind, Kind::Resolve);
    EXPECT_TRUE(relay.requests().empty());

    must(dialer.open({.host = "api.test", .port = 443, .tls = true, .guarded = true}));
    EXPECT_EQ(relay.request_lines(), (std::vector<std::string>{"CONNECT api.test:443"}));

    // The address that passed is the one connected to, even when a second lookup would have said otherwise.
    int lookups = 0;
    LineServer server;
    const Dialer pinned(proxy, {}, [&](const std::string&, std::stop_token, const Deadline&) {
        return std::vector{*IpAddress::parse(lookups++ == 0 ? "198.18.0.1" : "127.0.0.1")};
    });
    EXPECT_FALSE(pinned.open({.host = "api.test",
                              .port = server.port(),
                              .proxy = ProxyChoice::direct(),
                              .guarded = true,
                              .connect_timeout = 300ms}));
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(Streams, RefusesAHostThatIsNoHost) {
    for (const auto* host : {"", "mail.test\r\nX-Injected: 1", "a b", "mail.test:25", "mail%0d%0a.test"}) {
        EXPECT_EQ(error_of(dialer.open({.host = host, .port = 25})).kind, Kind::Refused) << host;
    }
    EXPECT_EQ(error_of(dialer.open({.host = "mail.test", .port = 0})).kind, Kind::Refused);
}

}  // namespace
}  // namespace tavik::test
