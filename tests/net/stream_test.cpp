#include "net/stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <condition_variable>
#include <latch>
#include <list>

#include "base/text.h"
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

/// The server's side of one connection, blocking.
class PeerConnection {
public:
    explicit PeerConnection(int socket) : socket_(socket) {}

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
        auto line = read_through("\n");
        if (line && line->ends_with('\r')) line->pop_back();
        return line;
    }
    /// Up to `end`, which is left out; nothing if the client hangs up first.
    std::optional<std::string> read_through(std::string_view end) {
        for (;;) {
            if (const auto found = unread_.find(end); found != std::string::npos) {
                auto text = unread_.substr(0, found);
                unread_.erase(0, found + end.size());
                return text;
            }
            if (!read_more()) return std::nullopt;
        }
    }
    std::optional<std::string> read_exactly(size_t count) {
        while (unread_.size() < count) {
            if (!read_more()) return std::nullopt;
        }
        auto text = unread_.substr(0, count);
        unread_.erase(0, count);
        return text;
    }

private:
    bool read_more() {
        char chunk[4096];
        const auto count = tls_ ? SSL_read(tls_.get(), chunk, sizeof chunk) : recv(socket_, chunk, sizeof chunk, 0);
        if (count > 0) unread_.append(chunk, count);
        return count > 0;
    }

    int socket_;
    std::unique_ptr<SSL, decltype(&SSL_free)> tls_{nullptr, SSL_free};
    std::string unread_;
};

/// A server on loopback. Unless it is given a handler for each connection, it speaks a line protocol of the test's
/// own: it greets with "hello" and echoes each line, but "STARTTLS" starts TLS, "SMUGGLE" does so after a line in
/// the clear, "SILENCE" makes it wait for the client to hang up, "PAUSE" sends half a line and waits for `resume()`,
/// and "BYE" hangs up in the middle of a line.
struct TestServerOptions {
    std::optional<TestCa::Issued> identity;
    bool tls_at_once = false;
    std::function<void(PeerConnection&)> handler;
};

class TestServer {
public:
    explicit TestServer(TestServerOptions options = {})
        : tls_at_once_(options.tls_at_once), handler_(std::move(options.handler)) {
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

    ~TestServer() {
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
    void accept_all() {
        for (;;) {
            UniqueFd socket(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!socket) return;
            const std::lock_guard lock(mutex_);
            if (closing_) return;
            // Owned here, so that a closing server never shuts down a number that has been reused.
            const int descriptor = sockets_.emplace_back(std::move(socket)).get();
            connections_.emplace_back([this, descriptor] {
                PeerConnection connection(descriptor);
                if (handler_) {
                    handler_(connection);
                } else {
                    serve(connection);
                }
                shutdown(descriptor, SHUT_RDWR);
            });
        }
    }

    void serve(PeerConnection& connection) {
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
    const std::function<void(PeerConnection&)> handler_;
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

/// Says "hello" and echoes a line, as TestServer does.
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
        TestServer server({.identity = ca.issue(certified, expired), .tls_at_once = true});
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
    TestServer server({.identity = stranger.issue("mail.test"), .tls_at_once = true});
    EXPECT_THAT(error_of(dialer.open({.host = "mail.test", .port = server.port(), .tls = true})).text,
                HasSubstr("unable to get local issuer certificate"));
    const Dialer untrusting(proxy, {}, answering({{"mail.test", {"127.0.0.1"}}}));
    EXPECT_THAT(error_of(untrusting.open({.host = "mail.test", .port = server.port(), .tls = true})).text,
                HasSubstr("证书校验失败"));

    const TestServer plain;
    EXPECT_EQ(error_of(dialer.open({.host = "mail.test", .port = plain.port(), .tls = true})).kind, Kind::Tls);
}

TEST_F(Streams, UpgradesAPlainStreamWithStartTls) {
    TestServer server({.identity = ca.issue("mail.test")});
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
    TestServer server;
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
    TestServer server;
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
    TestServer server;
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
    TestServer server;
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
    TestServer server({.identity = ca.issue("127.0.0.1"), .tls_at_once = true});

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

    const auto unanswered = fmt::format("http://me:hunter22@127.0.0.1:{}", TestServer().port());
    const auto error = error_of(dialer.open({.host = "127.0.0.1",
                                             .port = server.port(),
                                             .proxy = ProxyChoice::through(must(parse_proxy_url(unanswered)))}));
    EXPECT_EQ(error.kind, Kind::Connect);
    EXPECT_EQ(error.text, fmt::format("连接上游代理 http://127.0.0.1:{} 失败: Connection refused",
                                      must(parse_proxy_url(unanswered)).port().value()));
}

/// Bytes that the test and a server's thread hand each other.
class SharedBytes {
public:
    void add(std::string_view bytes) {
        const std::lock_guard lock(mutex_);
        bytes_ += bytes;
    }
    std::string take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(bytes_, {});
    }

private:
    std::mutex mutex_;
    std::string bytes_;
};

TEST_F(Streams, SpeaksTheHttpTunnelsDialect) {
    SharedBytes received;
    SharedBytes reply;
    TestServer proxy_server({.handler = [&](PeerConnection& peer) {
        received.add(peer.read_through("\r\n\r\n").value_or(""));
        const auto answer = reply.take();
        peer.write(answer);
        if (!contains(answer, "\r\n\r\n")) return;
        while (const auto line = peer.read_line()) peer.write(*line + "\r\n");
    }});
    const auto through = ProxyChoice::through(
        must(parse_proxy_url(fmt::format("http://a%20user:p%40ss@127.0.0.1:{}", proxy_server.port()))));
    const StreamRequest request{.host = "2001:DB8::1", .port = 993, .proxy = through};

    reply.add("HTTP/1.0 200 Connection established\r\n\r\nearly\r\n");
    auto stream = must(dialer.open(request));
    EXPECT_EQ(received.take(),
              "CONNECT [2001:db8::1]:993 HTTP/1.1\r\nHost: [2001:db8::1]:993\r\n"
              "Proxy-Authorization: Basic YSB1c2VyOnBAc3M=");
    EXPECT_EQ(must(stream.read_line(line_limit)), "early");
    must(stream.write("ping\r\n"));
    EXPECT_EQ(must(stream.read_line(line_limit)), "ping");

    for (const auto& [answer, failure] : std::vector<std::pair<std::string, std::string>>{
             {"HTTP/1.1 2OO OK\r\n\r\n", "上游代理拒绝了连接：HTTP/1.1 2OO OK"},
             {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
              "上游代理拒绝了连接：HTTP/1.1 407 Proxy Authentication Required"},
             {"HTTP/1.1 200 OK\r\nX-Long: " + std::string(70'000, 'a') + "\r\n\r\n", "头部过大"},
             {"HTTP/1.1 200 OK\r\n", "头部结束前连接已关闭"},
         }) {
        reply.add(answer);
        EXPECT_EQ(error_of(dialer.open(request)).text, failure);
    }
}

TEST_F(Streams, SpeaksTheSocksDialect) {
    using namespace std::string_literals;
    SharedBytes received;
    SharedBytes choice;
    SharedBytes reply;
    // Takes the greeting and, when it chose no login, the request, and answers each as it is told; after a full
    // answer it echoes lines.
    TestServer proxy_server({.handler = [&](PeerConnection& peer) {
        const auto greeting = peer.read_exactly(2);
        if (!greeting) return;
        received.add(*greeting + peer.read_exactly(greeting->at(1)).value_or(""));
        const auto chosen = choice.take();
        peer.write(chosen);
        if (chosen != "\x05\x00"s) return;
        const auto head = peer.read_exactly(4).value_or("");
        received.add(head + peer.read_exactly(head.ends_with('\x04') ? 18 : 1 + 2).value_or(""));
        const auto answer = reply.take();
        peer.write(answer);
        if (!answer.starts_with("\x05\x00\x00\x03"s)) return;
        while (const auto line = peer.read_line()) peer.write(*line + "\r\n");
    }});
    const auto socks = [&](std::string_view login) {
        return ProxyChoice::through(
            must(parse_proxy_url(fmt::format("socks5://{}127.0.0.1:{}", login, proxy_server.port()))));
    };

    choice.add("\x05\x00"s);
    reply.add("\x05\x00\x00\x03\x04host\x01\xbb"s + "early\r\n");
    auto stream = must(dialer.open({.host = "2001:db8::1", .port = 993, .proxy = socks("")}));
    EXPECT_EQ(received.take(),
              "\x05\x01\x00"s + "\x05\x01\x00\x04\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x01\x03\xe1");
    EXPECT_EQ(must(stream.read_line(line_limit)), "early");

    struct Case {
        std::string login;
        std::string choice;
        std::string reply;
        std::string failure;
    };
    for (const auto& [login, chosen, answer, failure] : std::vector<Case>{
             {"", "\x05\xff"s, "", "SOCKS5 代理不接受可用的认证方式"},
             {"", "\x05\x02"s, "", "SOCKS5 代理不接受可用的认证方式"},
             {"me:pw@", "\x04\x00"s, "", "上游不是 SOCKS5 代理"},
             {"", "\x05\x00"s, "\x05\x05\x00\x01"s, "SOCKS5 代理连接目标失败：连接被拒绝"},
             {"", "\x05\x00"s, "\x05\x2a\x00\x01"s, "SOCKS5 代理连接目标失败：未知错误"},
             {"", "\x05\x00"s, "\x05\x00\x00\x09"s, "SOCKS5 应答地址类型未知：9"},
             {"", "\x05\x00"s, "\x05\x00\x00\x01\x7f"s, "early eof"},
         }) {
        choice.add(chosen);
        reply.add(answer);
        EXPECT_EQ(error_of(dialer.open({.host = "2001:db8::1", .port = 993, .proxy = socks(login)})).text, failure);
    }

    received.take();
    EXPECT_EQ(error_of(dialer.open({.host = std::string(252, 'a') + ".test", .port = 993, .proxy = socks("")})).text,
              "域名过长");
    EXPECT_EQ(
        error_of(dialer.open({.host = "mail.test", .port = 993, .proxy = socks(std::string(256, 'u') + "@")})).text,
        "SOCKS5 用户名或密码过长");
    EXPECT_EQ(received.take(), "");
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

    TestServer server;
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
    TestServer server;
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
