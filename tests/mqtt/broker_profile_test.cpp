/*
 * Follows a broker credential from its stored JSON to a connection request and to the error texts
 * a user reads, then checks how incoming payloads are sorted for caching and how oversized
 * messages are logged. The profile() helper parses the JSON that most of these tests start from,
 * and what it returns goes into the functions for endpoints, requests and failures. Nothing here
 * opens a connection to a broker.
 */
#include "mqtt/connect_request.h"
#include "mqtt/failures.h"
#include "mqtt/inbound.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mqtt;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

// Fails the test through must() when the JSON is unreadable; cases that expect a refusal call the
// parser directly.
MqttProfile profile(std::string_view json) {
    return must(parse_mqtt_profile(Secret(json)));
}

TEST(BrokerProfile, ReadsWhatACredentialHolds) {
    const auto empty = profile("{}");
    EXPECT_EQ(empty.host, "");
    EXPECT_EQ(empty.port, std::nullopt);
    EXPECT_FALSE(empty.tls);
    EXPECT_TRUE(empty.allow_publish_topics.empty());
    // A null port counts as absent, so the default applies: 1883 in plain text, 8883 with TLS. An
    // explicit port wins over the TLS default, as the endpoint text below shows.
    EXPECT_EQ(profile(R"({"port": null, "extra": 1})").effective_port(), 1883);
    EXPECT_EQ(profile(R"({"tls": true})").effective_port(), 8883);
    EXPECT_EQ(broker_endpoint(profile(R"({"host": " broker ", "tls": true, "port": 1883})")), " broker :1883");

    // A value of the wrong type or outside the port range fails the whole profile instead of
    // falling back to a default. The last case fails on tls while a password is present, and the
    // error text must not quote that password.
    for (const auto* unreadable : {R"({"port": "1883"})", R"({"port": 70000})", R"({"port": -1})", R"({"password": 5})",
                                   R"({"password": "hunter2", "tls": "yes"})"}) {
        const auto parsed = parse_mqtt_profile(Secret(unreadable));
        EXPECT_FALSE(parsed) << unreadable;
        EXPECT_THAT(failure_of(parsed), Not(HasSubstr("hunter2")));
    }
}

TEST(BrokerProfile, ConnectsUnderItsClientIdOrAFreshOne) {
    EXPECT_EQ(connect_request(profile(R"({"client_id": " dev-1 "})"), 60).client_id, "dev-1");
    // A blank client id counts as none, and each request then gets its own random one. A broker
    // drops the older of two sessions with the same id, so a fixed fallback would make connections
    // push each other out.
    const auto first = connect_request(profile(R"({"client_id": "  "})"), 60).client_id;
    EXPECT_THAT(first, MatchesRegex("tavik-[0-9a-f]{12}"));
    EXPECT_NE(first, connect_request(profile("{}"), 60).client_id);

    // The user name is not trimmed: a single space is still a user.
    const auto with_user = connect_request(profile(R"({"username": " ", "password": "pw"})"), 45);
    EXPECT_EQ(with_user.username, " ");
    EXPECT_EQ(with_user.password->expose(), "pw");
    EXPECT_EQ(with_user.keep_alive_secs, 45);
    EXPECT_TRUE(with_user.clean_session);
    EXPECT_EQ(connect_request(profile(R"({"username": "u"})"), 45).password->expose(), "");
    // With an empty user name the password is dropped as well, because MQTT 3.1.1 does not allow a
    // password without a user name.
    const auto without_user = connect_request(profile(R"({"username": "", "password": "pw"})"), 45);
    EXPECT_EQ(without_user.username, std::nullopt);
    EXPECT_EQ(without_user.password, std::nullopt);
}

TEST(BrokerProfile, TellsEachKindOfFailureByItsLikelyCause) {
    using enum ConnectionFailure::Kind;
    const auto broker = profile(R"({"host": "broker-host"})");
    // The number in the Refused case is the CONNACK return code; 5 means not authorized, and 4
    // further down means a bad user name or password.
    const std::pair<ConnectionFailure, std::string> cases[] = {
        {{TimedOut}, "MQTT 订阅 失败（broker-host:1883）: 网络超时"},
        {{Tls}, "MQTT 订阅 失败（broker-host:1883）: TLS 握手失败（证书不受信任，或该端口其实不是 TLS 端口）"},
        {{Io, "Connection refused"}, "MQTT 订阅 失败（broker-host:1883）: 网络错误: Connection refused"},
        {{Refused, "", 5},
         "MQTT 订阅 失败（broker-host:1883）: broker 拒绝连接（NotAuthorized）：账号密码或 client_id 有误"},
        {{NotConnack}, "MQTT 订阅 失败（broker-host:1883）: broker 返回了非 CONNACK 报文（该端口可能不是 MQTT 服务）"},
        {{Other, "请求队列已关闭"}, "MQTT 订阅 失败（broker-host:1883）: 请求队列已关闭"},
    };
    for (const auto& [failure, text] : cases) {
        const auto error = mqtt_error_text(broker, "订阅", failure);
        EXPECT_EQ(error.message(), "HTTP 请求失败: " + text);
        EXPECT_EQ(error.code(), "HTTP_ERROR");
    }
    EXPECT_EQ(connect_refused(broker, 4).message(),
              "HTTP 请求失败: MQTT 建连被拒（broker-host:1883）: BadUserNamePassword");
    EXPECT_EQ(connect_timed_out(broker).message(), "HTTP 请求失败: MQTT 建连超时（broker-host:1883，10s）");
}

TEST(BrokerProfile, CachesTextOnlyWhenItIsShortUtf8) {
    const auto incoming = [](std::string payload) {
        return incoming_message("b1", {.topic = "t", .payload = std::move(payload), .qos = 1, .retain = true}, true, 7);
    };
    const auto text = incoming("21.5");
    EXPECT_EQ(text.payload, "21.5");
    EXPECT_FALSE(text.is_binary);
    EXPECT_TRUE(text.retain && text.keep_history);
    EXPECT_EQ(text.qos, 1);
    EXPECT_EQ(text.received_at, 7);

    // Text over 8192 bytes is left out but not marked as binary, and payload_bytes keeps the true
    // size. That lets a reader tell "too long" from "not text".
    const auto long_text = incoming(std::string(9000, 'a'));
    EXPECT_EQ(long_text.payload, std::nullopt);
    EXPECT_FALSE(long_text.is_binary);
    EXPECT_EQ(long_text.payload_bytes, 9000);
    EXPECT_EQ(incoming(std::string(8192, 'a')).payload->size(), 8192u);

    // The explicit length is needed because the payload contains a zero byte, where a plain
    // literal would end.
    const auto binary = incoming(std::string("\xFF\x00\x01", 3));
    EXPECT_EQ(binary.payload, std::nullopt);
    EXPECT_TRUE(binary.is_binary);
    EXPECT_EQ(binary.payload_bytes, 3);
}

TEST(BrokerProfile, CountsEveryOversizedMessageAndLogsEachTopicOnce) {
    const TempHome home;
    start_logging({.file = home / "Tavik.log"});
    OversizedMessages skipped("broker:1883");
    for (const auto* topic : {"cam/1", "cam/1", "cam/2"}) skipped.note({.topic = topic, .packet_bytes = 20'000});
    // Moves logging off the file before its temporary home goes out of scope.
    start_logging({.console = stderr});

    EXPECT_EQ(skipped.count(), 3u);
    const auto log = home.read("Tavik.log");
    // Three messages give two lines: the second one on cam/1 is counted but not logged.
    EXPECT_EQ(std::ranges::count(log, '\n'), 2);
    EXPECT_THAT(log, HasSubstr("MQTT broker:1883 跳过超长消息: topic=cam/2 共 20000 字节，超过上限 10240 字节"));
}

}  // namespace
}  // namespace tavik::test
