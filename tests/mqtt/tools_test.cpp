/*
 * Calls the MQTT tools by name, as an agent does, and compares the Chinese text that comes back.
 * Publishing and listening run against a real mosquitto or the refusing broker on loopback, while
 * status, list and history read rows that the tests insert into the cache tables with ages
 * relative to the gate's clock. The fixture registers the tools, and its publish and listen
 * helpers expect a credential called home_broker to have been added first.
 */
#include "mqtt/tools/tools.h"

#include <future>

#include "base/text.h"
#include "gate/test_gate.h"
#include "mqtt/aliases.h"
#include "mqtt/refusing_broker.h"
#include "mqtt/test_broker.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using namespace mqtt;
using testing::HasSubstr;
using testing::StartsWith;

struct MqttAgentTools : testing::Test, TestGate {
    MqttAgentTools() { install(mqtt_tools(tools)); }

    std::string add_broker(std::string name, std::string_view profile) {
        return add_credential(std::move(name), CredentialKind::MqttBroker, profile).id;
    }
    std::string publish(Json args) {
        args["credential_name"] = "home_broker";
        return answer("mqtt_publish", std::move(args));
    }
    std::string listen(Json args) {
        args["credential_name"] = "home_broker";
        return answer("mqtt_subscribe_once", std::move(args));
    }
    // Writes the newest value of a topic straight into the cache, received `age_secs` before the
    // gate's clock. With `history` the same message also goes into the table of past messages;
    // without it, mqtt_history has nothing to find for the topic.
    void cached(const std::string& broker, std::string_view topic, std::string_view payload, int64_t age_secs,
                bool history = false) {
        const auto at = clock.unix_seconds() - age_secs;
        must(vault->db.execute(R"sql(
            INSERT INTO mqtt_latest (credential_id, topic, payload, payload_bytes, received_at)
            VALUES (?1, ?2, ?3, ?4, ?5))sql",
                               {broker, topic, payload, payload.size(), at}));
        if (!history) return;
        must(vault->db.execute(R"sql(
            INSERT INTO mqtt_messages (credential_id, topic, payload, payload_bytes, received_at)
            VALUES (?1, ?2, ?3, ?4, ?5))sql",
                               {broker, topic, payload, payload.size(), at}));
    }
    void alias(const std::string& broker, std::string pattern, std::string name, std::optional<std::string> unit = {},
               std::optional<std::string> group = {}) {
        must(aliases.create({.credential_id = broker,
                             .topic_pattern = std::move(pattern),
                             .alias = std::move(name),
                             .unit = std::move(unit),
                             .device_group = std::move(group)}));
    }

    // The order of these members matters: the dialer takes the certificate of `ca`, and `tools`
    // takes the cache and the dialer, so they must be built first. The constructor's body installs
    // the tools after that.
    TestCa ca;
    const net::Dialer dialer{proxy, ca.certificate(), net::resolve_host};
    const Cache cache{vault->db};
    const Aliases aliases{vault->db, clock};
    const MqttTools tools{vault->access, vault->rows, cache, dialer, clock};
};

TEST_F(MqttAgentTools, PublishWithinTheAllowListAndReadItBackAsARetainedMessage) {
    // The broker's certificate is issued for the address that the profile names, by the authority
    // whose certificate the dialer is given.
    const TestBroker broker({.identity = ca.issue("127.0.0.1"), .login = ProxyLogin{"hub", "s3cret"}});
    add_broker("home_broker", broker.profile(R"(, "tls": true, "username": "hub", "password": "s3cret",
                                                "allow_publish_topics": ["lights/#", "  "])"));

    EXPECT_EQ(
        publish({{"topic", " lights/kitchen "}, {"payload", "on"}, {"retain", true}}),
        fmt::format("已发布到 127.0.0.1:{} · topic=lights/kitchen · qos=1 · retain=true · 2 字节", broker.port()));
    // Counted before the second publish, which would add to it.
    EXPECT_EQ(user.asked.get().size(), 1u) << "every publish is put to the person";
    // `lights/#` also covers its parent level `lights`, and an empty payload is a valid message of
    // 0 bytes.
    EXPECT_THAT(publish({{"topic", "lights"}, {"payload", ""}, {"qos", 0}}),
                HasSubstr("qos=0 · retain=false · 0 字节"));

    // One message comes back though two were published: the one to `lights` was not retained, so a
    // later subscriber doesn't get it.
    EXPECT_EQ(listen({{"topic_filter", " lights/# "}, {"max_wait_secs", 1}}),
              fmt::format("127.0.0.1:{} · lights/# · 收到 1 条：\n[lights/kitchen] (retain) on", broker.port()));
}

TEST_F(MqttAgentTools, RefuseATopicBeforeAnyConnectionIsMade) {
    // Refuses no filter; it stands here for its count of connections.
    const RefusingBroker broker({});
    // Position 1 is just after the opening brace of the profile's JSON, so the new key goes in
    // front of "host".
    add_broker("home_broker", broker.profile().insert(1, R"("allow_publish_topics": ["lights/+", "doors/front"], )"));

    // Each call breaks one rule. `lights/a/b` is one level too deep for `lights/+`; `lights/+` is
    // itself an entry of the list, yet is refused for its wildcard; 1025 bytes is one over the
    // limit. The last two use the permitted `lights/a`, so that the QoS or the absent payload is
    // what fails.
    const std::pair<Json, std::string> cases[] = {
        {{{"topic", "lights/a/b"}, {"payload", "x"}},
         "参数无效: topic 'lights/a/b' 不在该凭据的发布白名单内（允许: lights/+, doors/front）"},
        {{{"topic", "lights/+"}, {"payload", "x"}},
         "参数无效: 发布用 topic 不能含通配符 + 或 #（那是订阅过滤器的语法）: lights/+"},
        {{{"topic", "  "}, {"payload", "x"}}, "参数无效: topic 不能为空"},
        {{{"topic", std::string(1025, 't')}, {"payload", "x"}}, "参数无效: topic 过长（上限 1024 字节）"},
        {{{"topic", "lights/a"}, {"payload", "x"}, {"qos", 2}}, "参数无效: qos 只支持 0 或 1，收到 2"},
        {{{"topic", "lights/a"}}, "mqtt_publish 入参解析失败"},
    };
    for (const auto& [args, refusal] : cases) EXPECT_THAT(publish(args), HasSubstr(refusal)) << args;
    EXPECT_THAT(listen({{"topic_filter", "a/#/b"}}), HasSubstr("MQTT 订阅入队失败: # 只能出现在过滤器末尾"));
    EXPECT_EQ(broker.connections(), 0);
    EXPECT_TRUE(user.asked.get().empty()) << "nobody is asked about a call that can't run";
}

TEST_F(MqttAgentTools, ListenForLiveMessagesAndShowThemShort) {
    const TestBroker broker;
    add_broker("home_broker", broker.profile());
    // Retained before anyone subscribes, so it arrives first and is marked as retained. Its 3000
    // bytes exceed the 2048 that are shown.
    broker.publish("cam/big", std::string(3000, 'z'), true);

    // The call blocks until it has three messages or ten seconds pass, so it runs on another
    // thread while this one publishes.
    auto heard = std::async(std::launch::async, [&] {
        return listen({{"topic_filter", "cam/#"}, {"max_wait_secs", 10}, {"max_messages", 3}, {"qos", 0}});
    });
    // Once the broker has taken the subscription, the two that follow are live.
    ASSERT_TRUE(eventually([&] { return broker.subscriptions_taken("cam/#") == 1; }));
    // The explicit length keeps the zero byte in the payload, and 0xff can't occur in UTF-8, so
    // this has to be shown as binary.
    broker.publish("cam/raw", std::string("\xff\x00", 2));
    broker.publish("cam/state", "ok\nstill ok");
    const auto text = heard.get();

    const auto lines = split_lines(text);
    // A heading and three messages make four lines; the line break inside the last payload makes
    // the fifth.
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], fmt::format("127.0.0.1:{} · cam/# · 收到 3 条：", broker.port()));
    EXPECT_EQ(lines[1], "[cam/big] (retain) " + std::string(2048, 'z') + "…（共 3000 字节，已截断）");
    EXPECT_EQ(lines[2], "[cam/raw] (二进制数据 2 字节)");
    EXPECT_EQ(lines[3], "[cam/state] ok");

    // A wait of 0 is raised to one second, as the answer says.
    EXPECT_EQ(listen({{"topic_filter", "quiet/#"}, {"max_wait_secs", 0}}),
              fmt::format("127.0.0.1:{} 上 quiet/# 在 1s 内没有新消息（MQTT 只推订阅期间新到的消息，收不到历史）",
                          broker.port()));
}

TEST_F(MqttAgentTools, SayThatTheBrokerRefusedTheSubscription) {
    const RefusingBroker broker({"secret/#"});
    add_broker("home_broker", broker.profile());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(listen({{"topic_filter", "secret/#"}, {"max_wait_secs", 20}}),
              fmt::format("HTTP 请求失败: MQTT 订阅被拒（127.0.0.1:{}）: broker 拒绝订阅 secret/# —— "
                          "多半是该账号没有这个 topic 的订阅权限（ACL）",
                          broker.port()));
    // Well under the 20 seconds allowed, so the refusal itself must have ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "it doesn't wait out the time";
}

TEST_F(MqttAgentTools, AnswerFromTheCacheByTopicOrByTheNamesThatPeopleGave) {
    const auto home = add_broker("home_broker", R"({"host": "h"})");
    // The ages are 30 seconds, 2 hours and 5 days, on both sides of the ten minutes after which a
    // topic counts as stale. Just the first has history.
    cached(home, "home/kitchen/temp", "21.5", 30, true);
    cached(home, "home/hall/temp", "19", 2 * 3600);
    cached(home, "plant/line1/meter", "ok", 5 * 86400);
    // One pattern names two topics, the kitchen's and the hall's, so a search by this name finds
    // both.
    alias(home, "home/+/temp", "室内温度", "°C");
    alias(home, "plant/line1/meter", "温度计", {}, "一号产线");

    EXPECT_EQ(answer("mqtt_device_status", {{"topic", "home/kitchen/temp"}}),
              "室内温度（°C） [home/kitchen/temp] = 21.5 · 30 秒前");
    EXPECT_EQ(answer("mqtt_device_status", {{"topic", "室内 温度"}}),
              "「室内 温度」匹配到 2 个：\n室内温度（°C） [home/hall/temp] = 19 · 2 小时前\n"
              "室内温度（°C） [home/kitchen/temp] = 21.5 · 30 秒前");
    // Neither name contains this text alone: 产线 ends the group 一号产线 and 温 begins the alias 温度计, so
    // the two must be searched together.
    EXPECT_EQ(answer("mqtt_device_status", {{"topic", "产线温"}}), "温度计 [plant/line1/meter] = ok · 5 天前");
    EXPECT_THAT(answer("mqtt_device_status", {{"topic", "车库"}}), StartsWith("没找到「车库」"));

    // Of three topics, those of 2 hours and 5 days are stale, and the oldest comes first. With
    // `stale_minutes` at 0 below, all three qualify, so a limit of 1 leaves two unshown.
    EXPECT_EQ(answer("mqtt_latest_list"),
              "共 3 个 topic，其中 2 个超过 10 分钟未上报：\n温度计 [plant/line1/meter] = ok · 5 天前\n"
              "室内温度（°C） [home/hall/temp] = 19 · 2 小时前");
    EXPECT_THAT(answer("mqtt_latest_list", {{"stale_minutes", 0}, {"limit", 1}}),
                HasSubstr("（以上为前 1 条，还有 2 条未显示；"));

    // The alias stands in for its pattern `home/+/temp`, which also covers the hall, but the hall
    // has no stored history, hence one hit.
    const auto history = answer("mqtt_history", {{"topic_filter", "室内温度"}});
    EXPECT_EQ(history, fmt::format("室内温度 · 命中 1 条：\n{} [室内温度 [home/kitchen/temp]] 21.5",
                                   format_unix_time(clock.unix_seconds() - 30)));
    EXPECT_EQ(answer("mqtt_history", {{"topic_filter", "home/hall/#"}, {"hours", 0}}),
              "home/hall/# 在最近 0 小时内没有历史记录（也可能该订阅没开「留历史」）。");
}

TEST_F(MqttAgentTools, ShowATokenNothingOfABrokerThatItMayNotSee) {
    const auto home = add_broker("home_broker", R"({"host": "h"})");
    const auto office = add_broker("office_broker", R"({"host": "o"})");
    cached(home, "home/temp", "21", 3600, true);
    cached(office, "office/vault/door", "closed", 3600, true);
    alias(office, "office/vault/door", "金库门");
    // From here the token sees one of the two brokers. The office's cached value, history and
    // alias do exist, so an answer that showed them would be a leak and not an empty table.
    visible_credentials = {{"home_broker"}};

    EXPECT_THAT(answer("mqtt_device_status", {{"topic", "金库门"}}), StartsWith("没找到「金库门」"));
    EXPECT_THAT(answer("mqtt_history", {{"topic_filter", "金库门"}}),
                StartsWith("金库门 在最近 24 小时内没有历史记录"));
    // Naming the hidden broker gives the answer of a credential that doesn't exist, and the list
    // below counts one topic, not two.
    EXPECT_EQ(answer("mqtt_history", {{"topic_filter", "#"}, {"credential_name", "office_broker"}}),
              "未找到: 未找到凭据 office_broker");
    EXPECT_EQ(answer("mqtt_latest_list", {{"stale_minutes", 0}}),
              "共 1 个 topic（本地缓存）：\nhome/temp = 21 · 1 小时前");
    EXPECT_THAT(answer("mqtt_publish", {{"credential_name", "office_broker"}, {"topic", "office/x"}, {"payload", "1"}}),
                HasSubstr("不在此 token 的可见凭据白名单内"));

    visible_credentials.reset();
    EXPECT_THAT(answer("mqtt_device_status", {{"topic", "金库门"}}), HasSubstr("未配置任何 MQTT Broker"))
        << "two brokers, and none named";
}

}  // namespace
}  // namespace tavik::test
