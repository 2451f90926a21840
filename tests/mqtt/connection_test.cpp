/*
 * Opens single broker connections over loopback sockets and checks what comes back: packets, or
 * the exact text of the failure. `TestBroker` plays the MQTT side, with or without TLS and a
 * login, and `FakeServer` the peers that do not speak MQTT. Connections go from a profile in JSON
 * through `parse_mqtt_profile` and a dialer to `BrokerConnection::open`; the last test takes the
 * same way through `probe_mqtt_broker`.
 */
#include "mqtt/connection.h"

#include "mqtt/broker_probe.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "mqtt/test_broker.h"
#include "net/app_proxy.h"
#include "support/manual_clock.h"
#include "support/results.h"
#include "support/test_ca.h"

namespace tavik::test {
namespace {

using namespace mqtt;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;

/// Takes connections on a loopback port: silent ones never answer, the others answer as a web server would.
class FakeServer {
public:
    // Port 0 lets the kernel choose a free port, which `getsockname` then reads back. Once
    // `listen` has succeeded the kernel completes connections by itself, so a client of a silent
    // server does connect and then waits in vain for an answer.
    explicit FakeServer(bool silent) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t size = sizeof address;
        if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(socket_.get(), 8) != 0 ||
            getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("no port for the fake server");
        }
        port_ = ntohs(address.sin_port);
        // Started last, when the socket listens and the port is known.
        if (!silent) answering_ = std::jthread([this] { answer_once(); });
    }
    // Ends an `accept` that no client ever came for. The thread takes no stop token, so without
    // this its join, which follows when the members are destroyed, would wait forever.
    ~FakeServer() { shutdown(socket_.get(), SHUT_RDWR); }

    uint16_t port() const { return port_; }

private:
    void answer_once() const {
        // Fails when the destructor shuts the socket down, and the thread then ends without having
        // served a client.
        const UniqueFd peer(accept(socket_.get(), nullptr, nullptr));
        if (!peer) return;
        constexpr std::string_view answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        // `MSG_NOSIGNAL` because a client that has already gone would otherwise end the whole test
        // process with SIGPIPE.
        std::ignore = send(peer.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
        char ignored[64];
        // Takes in what the client sent before the socket is closed. Closing with unread bytes
        // makes TCP reset the connection, and the client could lose the answer.
        std::ignore = recv(peer.get(), ignored, sizeof ignored, 0);
    }

    UniqueFd socket_;
    uint16_t port_ = 0;
    // Declared after the socket, so it is destroyed, and thereby joined, while the socket is still
    // open.
    std::jthread answering_;
};

struct Brokers : testing::Test {
    Result<BrokerConnection> connect(std::string_view profile, Duration deadline = connect_deadline) const {
        // The profile goes through the real parser, so a test that gives a malformed one fails in
        // `must` before any dialing.
        return BrokerConnection::open(dialer, must(parse_mqtt_profile(Secret(profile))), 60, {}, deadline);
    }
    /// Every packet until the broker has been quiet for a moment.
    std::vector<Incoming> drain(BrokerConnection& connection, Duration quiet = 500ms) const {
        std::vector<Incoming> packets;
        // An empty optional means that nothing came within `quiet`, and ends the loop. Each packet
        // starts the wait anew. A lost connection is an error instead, turned into an `AppError`
        // for `must`.
        while (auto packet = must(connection.receive(quiet).map_error([](auto failure) {
                   return AppError{ErrorKind::Custom, failure.detail};
               }))) {
            packets.push_back(std::move(*packet));
        }
        return packets;
    }

    TestCa ca;
    net::AppProxy proxy;
    net::Dialer dialer{proxy, ca.certificate(), net::resolve_host};
};

TEST_F(Brokers, AcceptAPlainConnectionAndOneInTlsOfATrustedAuthority) {
    const TestBroker plain;
    EXPECT_TRUE(connect(plain.profile()));

    // The certificate is issued for the address that the profile names as host.
    const TestBroker secure({.identity = ca.issue("127.0.0.1")});
    EXPECT_TRUE(connect(secure.profile(R"(, "tls": true)")));
    // Lacks the test authority that the fixture's dialer has. Profile and broker are the same as
    // in the connection that just succeeded, so trust is the one thing that differs.
    const net::Dialer untrusting(proxy);
    EXPECT_EQ(
        failure_of(BrokerConnection::open(
            untrusting, must(parse_mqtt_profile(Secret(secure.profile(R"(, "tls": true)")))), 60, {})),
        fmt::format(
            "HTTP 请求失败: MQTT 建连 失败（127.0.0.1:{}）: TLS 握手失败（证书不受信任，或该端口其实不是 TLS 端口）",
            secure.port()));
}

TEST_F(Brokers, SayWhyAConnectionFailed) {
    const TestBroker guarded({.login = ProxyLogin{"sensor", "s3cret"}});
    EXPECT_TRUE(connect(guarded.profile(R"(, "username": "sensor", "password": "s3cret")")));
    const FakeServer silent(true);
    const FakeServer web(false);
    // The temporary server is gone at the end of this statement, so nothing listens on its port
    // any more.
    const uint16_t closed = FakeServer(true).port();

    // Pairs of a profile and the text its failure must contain: a wrong password, no login, TLS
    // towards a plain port, a web server, a server that never answers and a closed port. The last
    // text stops before the system's own wording.
    const std::pair<std::string, std::string> cases[] = {
        {guarded.profile(R"(, "username": "sensor", "password": "wrong")"),
         fmt::format("MQTT 建连被拒（127.0.0.1:{}）: NotAuthorized", guarded.port())},
        {guarded.profile(), fmt::format("MQTT 建连被拒（127.0.0.1:{}）: NotAuthorized", guarded.port())},
        {guarded.profile(R"(, "tls": true)"),
         fmt::format("MQTT 建连 失败（127.0.0.1:{}）: TLS 握手失败（证书不受信任，或该端口其实不是 TLS 端口）",
                     guarded.port())},
        {fmt::format(R"({{"host": "127.0.0.1", "port": {}}})", web.port()),
         fmt::format("MQTT 建连 失败（127.0.0.1:{}）: broker 返回了非 CONNACK 报文（该端口可能不是 MQTT 服务）",
                     web.port())},
        {fmt::format(R"({{"host": "127.0.0.1", "port": {}}})", silent.port()),
         fmt::format("MQTT 建连超时（127.0.0.1:{}，1s）", silent.port())},
        {fmt::format(R"({{"host": "127.0.0.1", "port": {}}})", closed),
         fmt::format("MQTT 建连 失败（127.0.0.1:{}）: 网络错误: ", closed)},
    };
    for (const auto& [profile, text] : cases) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THAT(failure_of(connect(profile, 1s)), HasSubstr("HTTP 请求失败: " + text)) << profile;
        // With a deadline of 1 s even the silent server must be given up well before 3 s.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << profile;
    }
}

TEST_F(Brokers, SkipAMessageOverTheLimitAndKeepTheConnection) {
    const TestBroker broker({.login = ProxyLogin{"cam", "pw"}});
    // Both are retained, so the broker hands them over as soon as the subscription is made,
    // although they were published before it.
    broker.publish("cam/big", std::string(20'000, 'x'), true);
    broker.publish("cam/small", "21.5", true);
    auto connection = must(connect(broker.profile(R"(, "username": "cam", "password": "pw")")));
    const SubscribePacket subscribe{.packet_id = connection.next_packet_id(), .filters = {{"cam/#", 1}}};
    ASSERT_TRUE(connection.write(must(encode(subscribe))));

    auto packets = drain(connection);
    // The SUBACK and the small message. The big one is not handed on, it only raises the
    // `oversized` count.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], Incoming(SubackPacket{.packet_id = subscribe.packet_id, .return_codes = {1}}));
    // The broker picks the packet id of a message it sends, so the expected packet borrows it and
    // the other fields are compared.
    EXPECT_EQ(packets[1], Incoming(PublishPacket{.topic = "cam/small",
                                                 .payload = "21.5",
                                                 .qos = 1,
                                                 .retain = true,
                                                 .packet_id = std::get<PublishPacket>(packets[1]).packet_id}));
    EXPECT_EQ(connection.oversized(), 1u);

    // A message after the skipped one shows that its bytes were read to the end: had any been left
    // over, the next packet would begin in the middle of them.
    broker.publish("cam/live", "on");
    packets = drain(connection);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(std::get<PublishPacket>(packets[0]).payload, "on");
}

TEST_F(Brokers, KeepAQuietConnectionAliveWithPings) {
    const TestBroker broker;
    auto connection = must(BrokerConnection::open(dialer, must(parse_mqtt_profile(Secret(broker.profile()))), 1, {}));
    // A ping goes out after a second without a packet, and its answer comes well within the next.
    const auto answer = connection.receive(2500ms);
    // Two layers: the result tells whether the connection held, the optional inside it whether a
    // packet came in time. Nothing is subscribed to, so no message can take the place of the
    // ping's answer.
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::optional(Incoming(PingrespPacket{})));
}

// Hands text back as it is, so that the summaries can be compared literally.
struct Unmasked final : Quoter {
    std::string mask(std::string_view text) const override { return std::string(text); }
};

TEST_F(Brokers, TestACredentialByConnectingOnce) {
    const TestBroker plain;
    const TestBroker secure({.identity = ca.issue("127.0.0.1"), .login = ProxyLogin{"u", "p"}});
    const net::HttpClient http{proxy};
    const net::ServiceAddresses services;
    const ManualClock clock;
    const Unmasked quoter;
    const maintenance::ProbeContext context{http, services, clock, {}, quoter};
    const auto test = [&](std::string_view value) { return probe_mqtt_broker(dialer, context, Secret(value)); };

    EXPECT_EQ(must(test(plain.profile())).summary, fmt::format("MQTT 连接有效 · 127.0.0.1:{}", plain.port()));
    const auto secured = must(test(secure.profile(R"(, "tls": true, "username": "u", "password": "p")")));
    EXPECT_TRUE(secured.ok);
    EXPECT_EQ(secured.summary, fmt::format("MQTT 连接有效 · 127.0.0.1:{} (TLS)", secure.port()));

    // A refused login is a completed test with a negative outcome: the call succeeds, `ok` is
    // false and the reason is in the summary. A blank host is reported the same way.
    const auto refused = must(test(secure.profile(R"(, "tls": true, "username": "u", "password": "wrong")")));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.summary,
              fmt::format("HTTP 请求失败: MQTT 建连被拒（127.0.0.1:{}）: NotAuthorized", secure.port()));
    EXPECT_EQ(must(test(R"({"host": " "})")).summary, "缺少 host");
    // A value that does not parse as a profile is a failure of the call itself. What follows the
    // prefix is the parser's detail and is not compared.
    EXPECT_THAT(failure_of(test(R"({"port": "x"})")),
                testing::StartsWith("参数无效: 不是合法的 mqtt_broker 凭据 JSON: "));
}

}  // namespace
}  // namespace tavik::test
