#include "browser_proxy/local_proxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <list>

#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "net/app_proxy.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/loopback_ports.h"
#include "support/manual_clock.h"
#include "support/places.h"
#include "support/proxy_servers.h"
#include "support/raw_connection.h"
#include "support/resident_memory.h"
#include "support/results.h"
#include "support/test_ca.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;

/// The names that tests give their loopback servers, as a name server would resolve them for us.
net::Resolver test_names(std::map<std::string, std::vector<std::string>> names) {
    return [names = std::move(names)](const std::string& host, std::stop_token,
                                      const Deadline&) -> Result<std::vector<net::IpAddress>> {
        auto found = names.find(host);
        if (found == names.end()) return net::resolve_host(host, {});
        std::vector<net::IpAddress> addresses;
        for (const auto& text : found->second) addresses.push_back(*net::IpAddress::parse(text));
        return addresses;
    };
}

/// What the upstream proxies resolve the tests' names to.
constexpr std::string_view upstream_hosts = "127.0.0.1 site.test\n";

UniqueFd listening_socket(std::string_view address, int backlog = 16, uint16_t port = 0) {
    const auto ip = *net::IpAddress::parse(address);
    UniqueFd socket(::socket(ip.is_v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ip.is_v6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&v6.sin6_addr, ip.octets.data(), 16);
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&v4.sin_addr, ip.octets.data(), 4);
        length = sizeof v4;
    }
    if (bind(socket.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(socket.get(), backlog) != 0) {
        must(Status(os_error(errno)));
    }
    return socket;
}

uint16_t port_of(const UniqueFd& socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    getsockname(socket.get(), reinterpret_cast<sockaddr*>(&storage), &length);
    return ntohs(reinterpret_cast<sockaddr_in&>(storage).sin_port);
}

/// Reads up to and including the empty line that ends a head.
std::string read_head(const UniqueFd& socket) {
    std::string head;
    char c = 0;
    while (!head.ends_with("\r\n\r\n") && ::read(socket.get(), &c, 1) == 1) head += c;
    return head;
}

/// A server that speaks raw bytes, each connection on a thread of its own.
class RawServer {
public:
    using Serve = std::function<void(const UniqueFd& connection)>;

    explicit RawServer(Serve serve, std::string_view address = "127.0.0.1")
        : listener_(listening_socket(address)), port_(port_of(listener_)), serve_(std::move(serve)) {
        acceptor_ = std::jthread([this] {
            for (;;) {
                UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!connection) return;
                const std::lock_guard lock(mutex_);
                connections_.emplace_back([this, connection = std::move(connection)] { serve_(connection); });
            }
        });
    }
    ~RawServer() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        acceptor_.join();
    }

    uint16_t port() const { return port_; }

private:
    UniqueFd listener_;
    uint16_t port_;
    Serve serve_;
    std::mutex mutex_;
    std::list<std::jthread> connections_;
    std::jthread acceptor_;
};

/// Sends back what comes, until the client ends.
void echo(const UniqueFd& connection) {
    for (;;) {
        char buffer[4096];
        auto count = ::read(connection.get(), buffer, sizeof buffer);
        if (count <= 0 || !write_all(connection, std::string_view(buffer, count))) return;
    }
}

struct Curl {
    int code = 0;
    std::string out;
};

Curl curl(std::vector<std::string> args, std::vector<std::string> before = {}) {
    args.insert(args.begin(), {"-sS", "--max-time", "20"});
    ProcessSpec spec{.program = "curl", .args = std::move(args)};
    if (!before.empty()) {
        before.push_back("curl");
        spec.args.insert(spec.args.begin(), before.begin() + 1, before.end());
        spec.program = before.front();
    }
    auto done = must(run_process(spec, {.timeout = 60s}));
    return {done.status.shell_code(), done.out};
}

class LocalProxy : public testing::Test {
protected:
    LocalProxy() {
        rules_listening = router.rules_changed.connect([this] { proxies.close_changed_connections(); });
        route_listening =
            router.env_route_changed.connect([this](const std::string& id) { proxies.disconnect_env_connections(id); });
    }

    std::string default_proxy() { return fmt::format("http://127.0.0.1:{}", *proxies.ensure_local_proxy()); }

    uint16_t env_port(const std::string& env_id, EnvRoutingEntry entry) {
        router.set_env_upstream(env_id, std::move(entry));
        return *proxies.start_env_proxy(env_id);
    }
    std::string env_proxy(const std::string& env_id, EnvRoutingEntry entry) {
        return fmt::format("http://127.0.0.1:{}", env_port(env_id, std::move(entry)));
    }

    static EnvRoutingEntry fixed(std::string_view upstream, EnvOnFail on_fail = EnvOnFail::Block) {
        return {.kind = EnvRoutingEntry::Kind::Fixed, .upstream = must(net::Url::parse(upstream)), .on_fail = on_fail};
    }

    /// A tunnel through the default listener, with the proxy's answer read.
    std::unique_ptr<RawConnection> tunnel(std::string_view authority, uint16_t proxy_port = 0) {
        auto connection = std::make_unique<RawConnection>(proxy_port ? proxy_port : *proxies.ensure_local_proxy());
        connection->send(fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n\r\n", authority));
        EXPECT_EQ(connection->receive(39), "HTTP/1.1 200 Connection Established\r\n\r\n");
        return connection;
    }

    void install(BrowserProxySettings settings) { router.install_settings(compile_proxy_settings(settings)); }

    TempHome home;
    ManualClock clock;
    /// Called in each detection of the system's proxy, which finds none.
    std::function<void()> detecting;
    SystemProxyCache system_proxy{clock, [this] {
                                      if (detecting) detecting();
                                      return std::optional<net::Url>();
                                  }};
    ProxyRouter router{clock, system_proxy};
    net::AppProxy application;
    net::Dialer dialer{
        application, std::nullopt,
        test_names({{"site.test", {"127.0.0.1"}}, {"a.test", {"127.0.0.1"}}, {"b.test", {"127.0.0.1"}}})};
    LocalProxies proxies{router, dialer, clock};
    Connection route_listening;
    Connection rules_listening;
};

TEST_F(LocalProxy, CurlReachesLoopbackServersInTheClearAndInTls) {
    HttpServer server;
    server.on("GET", "/page", Reply{.body = "the page"});
    const auto certificate = server.enable_tls("127.0.0.1");
    const auto proxy = default_proxy();

    EXPECT_EQ(curl({"-x", proxy, server.url("/page?x=1")}).out, "the page");
    EXPECT_EQ(curl({"-x", proxy, "--cacert", certificate.string(), server.tls_url("/page")}).out, "the page");

    // The plain request reached the server in origin form, without the proxy's own headers.
    const auto first = server.requests().front();
    EXPECT_EQ(first.target, "/page?x=1");
    EXPECT_EQ(first.header("connection"), "close");
    EXPECT_FALSE(first.header("proxy-connection"));

    const auto recent = proxies.find_listener_recent("default")->list();
    ASSERT_EQ(recent.size(), 1U);
    EXPECT_EQ(recent[0].host, "127.0.0.1");
    EXPECT_EQ(recent[0].route, "direct");
    EXPECT_EQ(recent[0].count, 2U);
}

TEST_F(LocalProxy, RealUpstreamsTakeTheRightPasswordAndRefuseAWrongOne) {
    if (geteuid() != 0) GTEST_SKIP() << "the upstreams resolve the test's names in a mount namespace, which takes root";
    const auto log = home / "Tavik.log";
    start_logging({.level = LogLevel::Debug, .file = log});
    HttpServer server;
    server.on("GET", "/page", Reply{.body = "the page"});
    const auto certificate = server.enable_tls("site.test").string();
    // tinyproxy's settings take no space in a user name.
    const ProxyLogin right{"browser-user", "right-password-1"};
    const ProxyLogin wrong{"browser-user", "wrong-password-2"};
    HttpProxy http_upstream(right, std::string(upstream_hosts));
    SocksProxy socks_upstream(right, std::string(upstream_hosts));
    const auto plain = fmt::format("http://site.test:{}/page", server.port());
    const auto secure = fmt::format("https://site.test:{}/page", server.port());

    struct Upstream {
        std::string kind;
        std::function<std::string(const ProxyLogin&)> url;
        std::string refused_plain;  ///< What a plain request gets with the wrong password.
    };
    const std::vector<Upstream> upstreams = {
        // A plain request goes to an http upstream whole, so its own refusal comes back (tinyproxy's is a 401).
        {"http", [&](const ProxyLogin& login) { return http_upstream.url(login); }, "401"},
        {"socks", [&](const ProxyLogin& login) { return socks_upstream.url(login); }, "502"},
    };
    for (const auto& upstream : upstreams) {
        SCOPED_TRACE(upstream.kind);
        const auto through_right = env_proxy("right-" + upstream.kind, fixed(upstream.url(right)));
        EXPECT_EQ(curl({"-x", through_right, plain}).out, "the page");
        EXPECT_EQ(curl({"-x", through_right, "--cacert", certificate, secure}).out, "the page");

        const auto wrong_env = "wrong-" + upstream.kind;
        const auto through_wrong = env_proxy(wrong_env, fixed(upstream.url(wrong)));
        EXPECT_EQ(curl({"-x", through_wrong, "-o", "/dev/null", "-w", "%{http_code}", plain}).out,
                  upstream.refused_plain);
        EXPECT_NE(curl({"-x", through_wrong, "--cacert", certificate, secure}).code, 0);
        const auto recent = proxies.find_listener_recent(wrong_env)->list();
        ASSERT_EQ(recent.size(), 1U);
        EXPECT_TRUE(recent[0].failed);
        EXPECT_EQ(recent[0].route, "proxy");
    }
    EXPECT_EQ(server.requests().size(), 4U);
    start_logging({.console = stderr});
    const auto written = must(read_file(log));
    EXPECT_TRUE(contains(written, "browser-proxy"));
    for (const auto& password : {right.password, wrong.password}) EXPECT_FALSE(contains(written, password));
}

TEST_F(LocalProxy, BytesThatAnUpstreamSendsAfterItsAnswerReachTheClient) {
    RawServer upstream([](const UniqueFd& connection) {
        read_head(connection);
        must(write_all(connection, "HTTP/1.1 200 OK\r\n\r\nearly bytes"));
        echo(connection);
    });
    RawConnection client(env_port("early", fixed(fmt::format("http://127.0.0.1:{}", upstream.port()))));
    client.send("CONNECT site.test:443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.receive(39 + 11), "HTTP/1.1 200 Connection Established\r\n\r\nearly bytes");
    client.send("later");
    EXPECT_EQ(client.receive(5), "later");
}

TEST_F(LocalProxy, FallsBackWhereTheEnvironmentMayAndRefusesWhatItCannotRoute) {
    const auto log = home / "Tavik.log";
    start_logging({.level = LogLevel::Debug, .file = log});
    RawServer echoing(echo);
    const auto refusing = bind_on_loopback();
    const auto dead = fmt::format("http://user:hidden-password-7@127.0.0.1:{}", refusing.port);
    auto lenient =
        tunnel(fmt::format("site.test:{}", echoing.port()), env_port("lenient", fixed(dead, EnvOnFail::Direct)));
    lenient->send("x");
    EXPECT_EQ(lenient->receive(1), "x");
    auto recent = proxies.find_listener_recent("lenient")->list();
    ASSERT_EQ(recent.size(), 1U);
    EXPECT_TRUE(recent[0].fell_back);
    EXPECT_EQ(recent[0].route, "direct");

    const auto bad_gateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const auto bad_request = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    struct Case {
        uint16_t port;
        std::string request;
        std::string answer;
    };
    const auto strict = env_port("strict", fixed(dead));
    // An environment whose exit was never stored reaches nothing but local hosts.
    const auto unknown = *proxies.start_env_proxy("unknown");
    const Case cases[] = {
        {strict, "CONNECT site.test:443 HTTP/1.1\r\n\r\n", bad_gateway},
        {unknown, "CONNECT site.test:443 HTTP/1.1\r\n\r\n", bad_gateway},
        {unknown, "GET http://site.test/ HTTP/1.1\r\n\r\n", bad_gateway},
        {strict, "CONNECT [::1 HTTP/1.1\r\n\r\n", bad_request},
        {strict, "CONNECT :443 HTTP/1.1\r\n\r\n", bad_request},
        {strict, "GET https://site.test/ HTTP/1.1\r\n\r\n", bad_request},
        {strict, "GET /origin HTTP/1.1\r\n\r\n", bad_request},
        {strict, "GET http://site.test/ HTTP/1.1\r\nno colon\r\n\r\n", bad_request},
    };
    for (const auto& [port, request, answer] : cases) {
        RawConnection client(port);
        client.send(request);
        EXPECT_EQ(client.receive_all(), answer) << request;
    }
    EXPECT_EQ(proxies.find_listener_recent("unknown")->list().at(0).route, "blocked");
    EXPECT_TRUE(proxies.find_listener_recent("strict")->list().at(0).failed);

    start_logging({.console = stderr});
    const auto written = must(read_file(log));
    EXPECT_TRUE(contains(written, "上游不可用，按设置改走直连"));
    EXPECT_FALSE(contains(written, "hidden-password-7"));
}

TEST_F(LocalProxy, EachSidesEndIsPassedOn) {
    // An answer that ends with its connection.
    RawServer closing([](const UniqueFd& connection) {
        read_head(connection);
        must(write_all(connection, "HTTP/1.0 200 OK\r\n\r\nuntil the end"));
    });
    // One that answers only once the client has said all.
    RawServer counting([](const UniqueFd& connection) {
        auto all = must(read_up_to(connection, std::string::npos));
        must(write_all(connection, std::to_string(all.size())));
    });

    EXPECT_EQ(curl({"-x", default_proxy(), fmt::format("http://127.0.0.1:{}/", closing.port())}).out, "until the end");
    auto client = tunnel(fmt::format("127.0.0.1:{}", counting.port()));
    client->send("abc");
    client->finish_sending();
    EXPECT_EQ(client->receive_all(), "3");
}

TEST_F(LocalProxy, WebSocketsPassInTheClearAndInTls) {
    const auto script = source_path("tests/browser_proxy/websocket.mjs");
    TestCa ca;
    const auto issued = ca.issue("127.0.0.1");
    auto serve = [&](std::vector<std::string> args) {
        const auto port_file = home / fmt::format("port-{}", args.size());
        args.insert(args.begin(), {script.string(), "serve", "127.0.0.1", port_file.string()});
        auto process = must(ChildProcess::start({.program = "node", .args = std::move(args)}));
        EXPECT_TRUE(eventually([&] { return fs::exists(port_file) && fs::file_size(port_file) > 0; }));
        return std::pair(std::move(process), must(read_file(port_file)));
    };
    auto [plain, plain_port] = serve({});
    auto [secure, secure_port] = serve({issued.certificate.string(), issued.key.string()});
    const auto proxy_port = std::to_string(*proxies.ensure_local_proxy());

    auto client = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {script.string(), "client", proxy_port});
        return must(run_process({.program = "node", .args = std::move(args)}, {.timeout = 60s})).out;
    };
    EXPECT_EQ(client({fmt::format("ws://127.0.0.1:{}/chat", plain_port)}), "echo: ping through the proxy\n");
    EXPECT_EQ(client({fmt::format("wss://127.0.0.1:{}/chat", secure_port), ca.certificate().string()}),
              "echo: ping through the proxy\n");
}

TEST_F(LocalProxy, ReachesIpv6Targets) {
    RawServer server(
        [](const UniqueFd& connection) {
            read_head(connection);
            must(write_all(connection, "HTTP/1.0 200 OK\r\n\r\nover six"));
        },
        "::1");
    EXPECT_EQ(curl({"-x", default_proxy(), fmt::format("http://[::1]:{}/", server.port())}).out, "over six");
    auto client = tunnel(fmt::format("[::1]:{}", server.port()));
    client->send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(client->receive_all(), "HTTP/1.0 200 OK\r\n\r\nover six");
}

TEST_F(LocalProxy, RefusesConnectionsOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "running curl as another user takes root";
    HttpServer server;
    server.on("GET", "/page", Reply{.body = "the page"});
    const auto proxy = default_proxy();
    const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

    EXPECT_NE(curl({"-x", proxy, server.url("/page")}, as_nobody).code, 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(curl({"-x", proxy, server.url("/page")}).out, "the page");
}

TEST_F(LocalProxy, AChangeOfRouteClosesExactlyTheConnectionsItMoves) {
    RawServer echoing(echo);
    const auto authority = [&](std::string_view host) { return fmt::format("{}:{}", host, echoing.port()); };
    auto to_a = tunnel(authority("a.test"));
    auto to_b = tunnel(authority("b.test"));
    auto at_work = tunnel(authority("b.test"), env_port("work", {.kind = EnvRoutingEntry::Kind::Direct}));
    auto at_home = tunnel(authority("b.test"), env_port("home", {.kind = EnvRoutingEntry::Kind::Direct}));

    // a.test now goes through an upstream; b.test and the environments with an exit of their own stay as they were.
    install({.mode = BrowserProxyMode::Rules,
             .server = "127.0.0.1:9",
             .rules = {{.condition = "a.test", .action = ProxyAction::Proxy}}});
    EXPECT_EQ(to_a->receive_all(), "");
    to_b->send("b");
    EXPECT_EQ(to_b->receive(1), "b");

    router.set_env_upstream("work", fixed("socks5://127.0.0.1:9"));
    EXPECT_EQ(at_work->receive_all(), "");
    at_home->send("h");
    EXPECT_EQ(at_home->receive(1), "h");
}

TEST_F(LocalProxy, ConnectionsOpenAndEndWhileAChangeOfRouteWaitsForTheSystemProxy) {
    RawServer echoing(echo);
    const auto authority = [&](std::string_view host) { return fmt::format("{}:{}", host, echoing.port()); };
    const std::vector<ProxyRule> direct = {{.condition = "a.test", .action = ProxyAction::Direct},
                                           {.condition = "b.test", .action = ProxyAction::Direct}};
    install({.mode = BrowserProxyMode::Rules, .rules = direct});
    auto to_b = tunnel(authority("b.test"));
    auto ending = tunnel(authority("a.test"));

    // b.test now goes through the system's proxy, whose detection hangs until the end of the test.
    std::promise<void> release;
    std::atomic<bool> entered = false;
    detecting = [&, released = release.get_future().share()] {
        entered = true;
        released.wait();
    };
    const auto changing = std::async(std::launch::async, [&] {
        install({.mode = BrowserProxyMode::Rules,
                 .rules = {direct[0], {.condition = "b.test", .action = ProxyAction::Proxy}}});
    });
    struct LetGo {
        std::promise<void>& release;
        ~LetGo() { release.set_value(); }
    } const let_go{release};
    ASSERT_TRUE(eventually([&] { return entered.load(); }));

    ending.reset();
    auto opened = tunnel(authority("a.test"));
    opened->send("a");
    EXPECT_EQ(opened->receive(1), "a") << "a connection waited for the detection of a route it does not take";
}

TEST_F(LocalProxy, ADeadFirstAddressAddsNoDelay) {
    RawServer server([](const UniqueFd& connection) {
        read_head(connection);
        must(write_all(connection, "HTTP/1.0 200 OK\r\n\r\nalive"));
    });
    // The same port on another loopback address, whose queue is full: it takes no connection and refuses none, so an
    // attempt just waits.
    auto dead = listening_socket("127.0.0.2", 0, server.port());
    UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(server.port()), .sin_addr = {htonl(0x7f000002)}};
    ASSERT_EQ(connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const net::Dialer racing(application, std::nullopt, test_names({{"site.test", {"127.0.0.2", "127.0.0.1"}}}));
    LocalProxies own(router, racing, clock);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(curl({"-x", fmt::format("http://127.0.0.1:{}", *own.ensure_local_proxy()),
                    fmt::format("http://site.test:{}/", server.port())})
                  .out,
              "alive");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

size_t open_descriptors() {
    return static_cast<size_t>(std::ranges::distance(fs::directory_iterator("/proc/self/fd")));
}

/// A flood of clients, each of which begins a request head and never ends it, from a process of its own. Each that
/// the proxy closes is replaced at once.
class SlowClients {
public:
    SlowClients(uint16_t port, size_t count)
        : process_(must(ChildProcess::start({"python3",
                                             {source_path("tests/browser_proxy/slow_clients.py").string(),
                                              std::to_string(port), std::to_string(count)}}))) {
        if (must(process_.output().read_line(patient(60s))) != "ready") throw std::runtime_error("no flood");
    }

private:
    ChildProcess process_;
};

/// Seconds; the long run sets more.
Duration flood_time() {
    const auto* seconds = std::getenv("TAVIK_FLOOD_SECONDS");
    return std::chrono::seconds(seconds ? std::stoi(seconds) : 2);
}

TEST_F(LocalProxy, AFloodOfSlowClientsHoldsNoMoreThanItsPlacesAndABrowserStillGetsThrough) {
    constexpr size_t places = 64;
    constexpr size_t most_growth_kib = 8 * 1024;
    LocalProxies limited(router, dialer, clock, {.connections = places, .head_time = 600s});
    const auto proxy = fmt::format("http://127.0.0.1:{}", *limited.ensure_local_proxy());
    // In a process of its own, so that what grows here is the proxy's.
    home.write("site/page", "the page");
    const FileServer server(home / "site");
    EXPECT_EQ(curl({"-x", proxy, server.url("/page")}).out, "the page");
    const auto descriptors = open_descriptors();
    const auto resident = resident_kib();

    const SlowClients flood(*limited.ensure_local_proxy(), 1000);
    size_t most_descriptors = 0;
    size_t most_resident = 0;
    size_t answers = 0;
    std::chrono::steady_clock::duration slowest{};
    for (const auto end = std::chrono::steady_clock::now() + flood_time(); std::chrono::steady_clock::now() < end;) {
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(curl({"-x", proxy, server.url("/page")}).out, "the page") << "after " << answers << " answers";
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
        ++answers;
        most_descriptors = std::max(most_descriptors, open_descriptors());
        most_resident = std::max(most_resident, resident_kib());
    }
    fmt::print("{} answers in the flood, the slowest in {} ms; at most {} descriptors more and {} KiB more resident\n",
               answers, std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count(),
               most_descriptors - descriptors, most_resident - resident);
    EXPECT_LE(most_descriptors, descriptors + places + 8);
    EXPECT_LE(most_resident, resident + most_growth_kib) << "kiB";
}

TEST_F(LocalProxy, AFloodOfSlowClientsClosesNoClientBeforeItHadItsChanceToBeginItsHead) {
    LocalProxies limited(router, dialer, clock, {.connections = 64, .head_time = 600s});
    const auto port = *limited.ensure_local_proxy();
    home.write("site/page", "the page");
    const FileServer server(home / "site");
    const SlowClients flood(port, 1000);
    // Slower to begin than the flood takes to go round all the places, yet well within a client's first second.
    std::chrono::steady_clock::duration slowest{};
    for (int late = 0; late < 5; ++late) {
        const RawConnection client(port);
        std::this_thread::sleep_for(100ms);
        const auto asked = std::chrono::steady_clock::now();
        client.send(
            fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", server.url("/page")));
        EXPECT_THAT(client.receive_all(), testing::EndsWith("the page")) << "late client " << late;
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    }
    fmt::print("the slowest of the late clients answered {} ms after its head\n",
               std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count());
}

TEST_F(LocalProxy, AClientThatSendsNothingGivesUpItsPlaceOnceItsFirstMomentsAreOver) {
    home.write("site/page", "the page");
    const FileServer server(home / "site");
    // The owner check runs on the proxy's pool, so on a busy machine the first client's may end after the second's.
    for (const auto first_check : {0ms, 200ms}) {
        std::atomic<int> checks = 0;
        LocalProxies limited(router, dialer, clock,
                             {.connections = 2,
                              .head_time = 600s,
                              .first_moments = 300ms,
                              .owner_check = [&](const SocketEnd& listener, const SocketEnd& peer) {
                                  if (checks++ == 0) std::this_thread::sleep_for(first_check);
                                  return peer_is_own_user(listener, peer);
                              }});
        const auto port = *limited.ensure_local_proxy();
        const RawConnection first(port);
        const RawConnection second(port);

        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(curl({"--max-time", "60", "-x", fmt::format("http://127.0.0.1:{}", port), server.url("/page")}).out,
                  "the page");
        const auto waited = std::chrono::steady_clock::now() - asked;
        fmt::print("the first client's owner check slowed by {} ms: a third client answered {} ms after it asked\n",
                   first_check.count(), std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
        EXPECT_EQ(first.receive_all(), "") << "the client that waited longest is the one closed";
        EXPECT_LT(waited, patient(10s));
    }
}

TEST_F(LocalProxy, WithEveryPlaceRelayingANewClientWaitsForOneToEnd) {
    LocalProxies limited(router, dialer, clock, {.connections = 2});
    const auto port = *limited.ensure_local_proxy();
    RawServer echoing(echo);
    home.write("site/page", "the page");
    const FileServer server(home / "site");
    auto first = tunnel(fmt::format("127.0.0.1:{}", echoing.port()), port);
    const auto second = tunnel(fmt::format("127.0.0.1:{}", echoing.port()), port);

    auto waiting = std::async(std::launch::async, [&] {
        return curl({"-x", fmt::format("http://127.0.0.1:{}", port), server.url("/page")}).out;
    });
    const bool waited = waiting.wait_for(500ms) == std::future_status::timeout;
    first.reset();
    const auto answer = waiting.get();
    EXPECT_TRUE(waited) << "answered while every place relayed: \"" << answer << '"';
    EXPECT_EQ(answer, "the page");
}

TEST_F(LocalProxy, ClosesAClientThatTakesTooLongForItsHead) {
    LocalProxies limited(router, dialer, clock, {.head_time = 300ms});
    // The proxy's time runs from its accept, which may come before the connect returns here.
    const auto started = std::chrono::steady_clock::now();
    RawConnection slow(*limited.ensure_local_proxy());
    slow.send("GET http://site.test/ HTTP/1.1\r\nHost: site.test\r\n");
    EXPECT_EQ(slow.receive_all(), "");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

/// A lookup of who connected that waits, the first time, until the test has seen what it wanted, or a while when
/// the test failed.
class StalledLookup {
public:
    bool operator()(const SocketEnd& listener, const SocketEnd& peer) {
        if (calls_++ == 0) {
            std::unique_lock lock(mutex_);
            if (!released_.wait_for(lock, patient(30s), [this] { return free_; })) gave_up_ = true;
        }
        return peer_is_own_user(listener, peer);
    }
    int calls() const { return calls_; }
    bool gave_up() const { return gave_up_; }
    void release() {
        const std::lock_guard lock(mutex_);
        free_ = true;
        released_.notify_all();
    }

private:
    std::atomic<int> calls_ = 0;
    std::atomic<bool> gave_up_ = false;
    std::mutex mutex_;
    std::condition_variable released_;
    bool free_ = false;
};

TEST_F(LocalProxy, ALookupOfWhoConnectedHoldsNoOtherConnectionUp) {
    StalledLookup lookup;
    LocalProxies waiting(router, dialer, clock, {.owner_check = std::ref(lookup)});
    const auto port = *waiting.ensure_local_proxy();
    RawServer echoing(echo);

    const RawConnection first(port);
    ASSERT_TRUE(eventually([&] { return lookup.calls() == 1; }));
    auto second = tunnel(fmt::format("127.0.0.1:{}", echoing.port()), port);
    second->send("x");
    EXPECT_EQ(second->receive(1), "x");
    EXPECT_FALSE(lookup.gave_up()) << "the second connection waited for the first one's lookup";
    lookup.release();
}

}  // namespace
}  // namespace tavik::test
