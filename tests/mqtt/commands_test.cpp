/*
 * Calls the MQTT commands by name through a command table, with JSON arguments, and compares the
 * JSON or the error text that comes back. The fixture builds an `Mqtt` over a test vault and
 * registers its commands, so a call runs the real command code down to the database. What a
 * running connection would produce is put in by hand: history and latest values as SQL rows, live
 * messages through the runtime's `note_received`. Times come from a clock that moves only when a
 * test advances it, which lets ages, rates and timestamps be compared exactly.
 */
#include "mqtt/mqtt.h"

#include "net/app_proxy.h"
#include "support/command_harness.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Members are built in the order they are declared, and `mqtt` takes the ones before it in its
// constructor, so it has to stay last. The vault, the clock, the pool and the command table come
// from the bases, which exist before any member does. The constructor body runs after all of them,
// when `mqtt` can be registered.
struct MqttCommands : testing::Test, TestVault, CommandHarness {
    MqttCommands() { mqtt.register_commands(table); }

    Json subscribe(Json input) { return call("mqtt_create_subscription", {{"input", std::move(input)}}); }
    std::string refused_subscription(Json input) {
        return failure("mqtt_create_subscription", {{"input", std::move(input)}});
    }
    /// A history row of the broker, received at that time.
    void received(std::string_view topic, int64_t at, std::string_view payload = "v") {
        // Written straight to the table, past the code that stores incoming messages, so that a
        // test can pick any `received_at`, also one in the past. `payload_bytes` is the size in
        // bytes, one for the default payload.
        must(vault->db.execute(R"sql(
            INSERT INTO mqtt_messages (credential_id, topic, payload, payload_bytes, received_at)
            VALUES (?1, ?2, ?3, ?4, ?5))sql",
                               {broker, topic, payload, payload.size(), at}));
    }
    Json history(std::string filter, Json more = Json::object()) {
        // The command's own arguments are in camelCase, while the fields inside an `input` object
        // are in snake_case. These two keys are set after the caller's, so `more` can add bounds
        // such as `since` or `limit` but cannot change the broker.
        more["credentialId"] = broker;
        more["topicFilter"] = std::move(filter);
        return call("mqtt_query_history", std::move(more));
    }

    // The second credential is of another kind: it exists, yet no subscription may use it, and it
    // has no values to list.
    const std::string broker = add_credential("home_broker", CredentialKind::MqttBroker, R"({"host": "h"})").id;
    const std::string other = add_credential("site_token", CredentialKind::GithubToken, "ghp_x").id;
    const vault::UserAccess access{vault->rows, vault->encryption, vault->leak_watch, clock};
    net::AppProxy proxy;
    const net::Dialer dialer{proxy};
    mqtt::Mqtt mqtt{vault->db, vault->settings, access, dialer, clock, pool};
};

TEST_F(MqttCommands, CreateSubscriptionsWithTheirDefaultsAndATrimmedFilter) {
    // Only the two fields without a default are given. The filter has blanks on both sides and
    // comes back without them.
    const auto created = subscribe({{"credential_id", broker}, {"topic_filter", "  home/#  "}});
    EXPECT_EQ(created["topic_filter"], "home/#");
    EXPECT_EQ(created["qos"], 1);
    EXPECT_EQ(created["keep_history"], false);
    EXPECT_EQ(created["history_limit"], 5000);
    EXPECT_EQ(created["enabled"], true);
    EXPECT_EQ(created["created_at"], clock.unix_seconds());
    // A negative limit becomes 0 when a subscription is created. An update stores it as given, as
    // the next test shows with -1.
    const auto unlimited = subscribe({{"credential_id", broker}, {"topic_filter", "a"}, {"history_limit", -5}});
    EXPECT_EQ(unlimited["history_limit"], 0);
    // `a` is listed before `home/#` although it was created later. The clock did not move in
    // between, so the creation time alone cannot tell the two apart.
    EXPECT_EQ(call("mqtt_list_subscriptions"), Json::array({unlimited, created}));

    // The same broker and filter again. The code is that of a database error, not of invalid
    // input: the duplicate is turned down by the table and not by a check of the arguments.
    EXPECT_THAT(refused_subscription({{"credential_id", broker}, {"topic_filter", "home/#"}}),
                HasSubstr("DATABASE_ERROR"));
    EXPECT_EQ(refused_subscription({{"credential_id", broker}, {"topic_filter", "b"}, {"qos", 2}}),
              "INVALID_INPUT: 参数无效: qos 只支持 0 或 1");
    EXPECT_EQ(refused_subscription({{"credential_id", broker}, {"topic_filter", "a/#/b"}}),
              "INVALID_INPUT: 参数无效: # 只能出现在过滤器末尾（如 a/b/#）");
    // An id that does not exist and a credential of the wrong kind are told apart. The second
    // message gives the credential's name, not its id.
    EXPECT_EQ(refused_subscription({{"credential_id", "nobody"}, {"topic_filter", "b"}}),
              "NOT_FOUND: 未找到: 指定的凭据不存在");
    EXPECT_EQ(refused_subscription({{"credential_id", other}, {"topic_filter", "b"}}),
              "INVALID_INPUT: 参数无效: 凭据 site_token 不是 MQTT Broker 类型");
}

TEST_F(MqttCommands, ChangeOnlyWhatAnUpdateGives) {
    // QoS 0 is chosen because the default is 1: an update that filled in defaults for absent
    // fields would show up as a 1 below.
    const std::string id = subscribe({{"credential_id", broker}, {"topic_filter", "a/#"}, {"qos", 0}})["id"];
    clock.advance(5s);
    // An empty input still finds the row, returns true and sets `updated_at`, which is why the
    // clock was advanced first. An unknown id is no error, it returns false.
    EXPECT_EQ(call("mqtt_update_subscription", {{"id", id}, {"input", Json::object()}}), true);
    EXPECT_EQ(call("mqtt_update_subscription", {{"id", "missing"}, {"input", Json::object()}}), false);
    auto stored = call("mqtt_list_subscriptions")[0];
    EXPECT_EQ(stored["qos"], 0);
    EXPECT_EQ(stored["updated_at"], clock.unix_seconds());

    // The new filter is trimmed as on creation, and the QoS that is not named stays 0.
    EXPECT_EQ(call("mqtt_update_subscription",
                   {{"id", id}, {"input", {{"topic_filter", " b/+ "}, {"history_limit", -1}, {"enabled", false}}}}),
              true);
    stored = call("mqtt_list_subscriptions")[0];
    EXPECT_EQ(stored["topic_filter"], "b/+");
    EXPECT_EQ(stored["history_limit"], -1);
    EXPECT_EQ(stored["enabled"], false);
    EXPECT_EQ(stored["qos"], 0);
    // An update checks the values it gets by the same rules as a creation, down to the same
    // message.
    EXPECT_EQ(failure("mqtt_update_subscription", {{"id", id}, {"input", {{"qos", 2}}}}),
              "INVALID_INPUT: 参数无效: qos 只支持 0 或 1");
    EXPECT_EQ(failure("mqtt_update_subscription", {{"id", id}, {"input", {{"topic_filter", "x+"}}}}),
              "INVALID_INPUT: 参数无效: + 必须独占一段，不能与其它字符混写（如 a+/b 非法）");

    EXPECT_EQ(call("mqtt_delete_subscription", {{"id", id}}), true);
    EXPECT_EQ(call("mqtt_delete_subscription", {{"id", id}}), false);
}

TEST_F(MqttCommands, NameTopicsAndSkipWhatABatchCannotCreate) {
    // Each text field has its own treatment of blanks: the pattern and the alias are trimmed, the
    // unit keeps its leading blank, and a device group of nothing but blanks is stored as null.
    // `keep_history` is null when not given, which differs from false.
    const auto created = call("mqtt_create_alias", {{"input",
                                                     {{"credential_id", broker},
                                                      {"topic_pattern", " home/+/temp "},
                                                      {"alias", " 温度 "},
                                                      {"unit", " °C"},
                                                      {"device_group", "  "}}}});
    EXPECT_EQ(created["topic_pattern"], "home/+/temp");
    EXPECT_EQ(created["alias"], "温度");
    EXPECT_EQ(created["unit"], " °C");
    EXPECT_EQ(created["device_group"], nullptr);
    EXPECT_EQ(created["keep_history"], nullptr);
    EXPECT_EQ(
        failure("mqtt_create_alias", {{"input", {{"credential_id", broker}, {"topic_pattern", " "}, {"alias", "x"}}}}),
        "INVALID_INPUT: 参数无效: topic 不能为空");
    EXPECT_EQ(
        failure("mqtt_create_alias", {{"input", {{"credential_id", broker}, {"topic_pattern", "t"}, {"alias", ""}}}}),
        "INVALID_INPUT: 参数无效: 别名不能为空");

    // One entry for each outcome. The first is created; the second is the same pattern once
    // trimmed, so it already exists although it comes from the same batch; the third was created
    // above; the last has a blank alias. That makes 1 created, 2 existing and 1 invalid.
    const Json batch = {{{"credential_id", broker}, {"topic_pattern", "a"}, {"alias", "甲"}},
                        {{"credential_id", broker}, {"topic_pattern", " a "}, {"alias", "乙"}},
                        {{"credential_id", broker}, {"topic_pattern", "home/+/temp"}, {"alias", "丙"}},
                        {{"credential_id", broker}, {"topic_pattern", "b"}, {"alias", " "}}};
    EXPECT_EQ(call("mqtt_batch_create_aliases", {{"inputs", batch}}),
              json(R"({"created": 1, "skipped_existing": 2, "skipped_invalid": 1})"));
    // The alias from the start of the test and `a` from the batch.
    EXPECT_EQ(call("mqtt_list_aliases").size(), 2u);
    EXPECT_EQ(failure("mqtt_batch_create_aliases", {{"inputs", Json::array()}}),
              "INVALID_INPUT: 参数无效: 没有要创建的别名");

    // An unknown credential is not among the things a batch skips. It fails the whole call, and
    // the valid entry before it is not kept either: the count below is still 2.
    const Json doomed = {{{"credential_id", broker}, {"topic_pattern", "c"}, {"alias", "丁"}},
                         {{"credential_id", "nobody"}, {"topic_pattern", "d"}, {"alias", "戊"}}};
    EXPECT_THAT(failure("mqtt_batch_create_aliases", {{"inputs", doomed}}), HasSubstr("DATABASE_ERROR"));
    EXPECT_EQ(call("mqtt_list_aliases").size(), 2u);
}

TEST_F(MqttCommands, ClearAnAliasesHistoryRuleOnlyWhenGivenAsNull) {
    // Both history fields start with a value, so that leaving them out and giving null have
    // different results.
    const std::string id = call("mqtt_create_alias", {{"input",
                                                       {{"credential_id", broker},
                                                        {"topic_pattern", "t"},
                                                        {"alias", "x"},
                                                        {"keep_history", true},
                                                        {"history_limit", 10}}}})["id"];
    // Returns the alias as listed after the update, not the command's own answer. Index 0 is
    // enough because this test creates a single alias.
    const auto update = [&](Json input) {
        EXPECT_EQ(call("mqtt_update_alias", {{"id", id}, {"input", std::move(input)}}), true);
        return call("mqtt_list_aliases")[0];
    };
    // Absent fields keep what they had: true and 10.
    auto alias = update({{"alias", "y"}});
    EXPECT_EQ(alias["keep_history"], true);
    EXPECT_EQ(alias["history_limit"], 10);
    // Null clears a field, while 0 is a limit like any other and must not be read as null. The
    // next update swaps the roles, with false as the value that must not be mistaken for null.
    alias = update({{"keep_history", nullptr}, {"history_limit", 0}});
    EXPECT_EQ(alias["keep_history"], nullptr);
    EXPECT_EQ(alias["history_limit"], 0);
    alias = update({{"keep_history", false}, {"history_limit", nullptr}});
    EXPECT_EQ(alias["keep_history"], false);
    EXPECT_EQ(alias["history_limit"], nullptr);
    EXPECT_EQ(alias["alias"], "y");
    EXPECT_EQ(call("mqtt_delete_alias", {{"id", id}}), true);
    // Nothing is left to update, so even an empty input returns false.
    EXPECT_EQ(call("mqtt_update_alias", {{"id", id}, {"input", Json::object()}}), false);
}

TEST_F(MqttCommands, ReadHistoryByMqttMatchingWithinItsBounds) {
    // The times rise in the order of insertion and each payload is unique, so the payloads alone
    // show which rows matched and in what order.
    received("a/b", 100, "1");
    received("a/b/c", 200, "2");
    received("a", 300, "3");
    received("a/x", 400, "4");
    const auto payloads = [](const Json& rows) {
        std::vector<std::string> texts;
        for (const auto& row : rows) texts.push_back(row["payload"]);
        return texts;
    };
    // `+` stands for exactly one level: `a/b` and `a/x` match, `a/b/c` has one too many and `a`
    // none. The newest row comes first.
    EXPECT_THAT(payloads(history("a/+")), ElementsAre("4", "1"));
    // `#` also matches its parent level, so `a` itself is among the rows. `since` includes its own
    // second: the row at 200 stays and the one at 100 goes.
    EXPECT_THAT(payloads(history("  a/#  ", {{"since", 200}})), ElementsAre("4", "3", "2"));
    // A limit of 0 is raised to 1, which leaves the newest row.
    EXPECT_THAT(payloads(history("#", {{"limit", 0}})), ElementsAre("4"));
    EXPECT_EQ(failure("mqtt_query_history", {{"credentialId", broker}, {"topicFilter", " "}}),
              "INVALID_INPUT: 参数无效: topic_filter 不能为空");

    // More rows than the cap, so a request for 5000 shows the cap of 2000, and one without a limit
    // the default of 200.
    for (int i = 0; i < 2100; ++i) received("bulk", 500);
    EXPECT_EQ(history("bulk", {{"limit", 5000}}).size(), 2000u);
    EXPECT_EQ(history("bulk").size(), 200u);
    // The 4 rows from above and the 2100 of the loop, each with a payload of one byte.
    EXPECT_EQ(call("mqtt_history_stats"), json("[2104, 2104]"));
}

TEST_F(MqttCommands, KeepHistoryForTheRetentionThatTheUserSets) {
    EXPECT_EQ(call("mqtt_get_retention_days"), 7);
    // Days are brought into the range of 0 to 3650 rather than refused: 99,999 becomes 3650, and
    // -3 further down becomes 0.
    call("mqtt_set_retention_days", {{"days", 99'999}});
    EXPECT_EQ(call("mqtt_get_retention_days"), 3650);
    call("mqtt_set_retention_days", {{"days", 1}});
    // One second past the retention of a day, so the cleanup removes it and leaves the row of the
    // present second.
    received("old", clock.unix_seconds() - seconds_per_day - 1);
    received("new", clock.unix_seconds());
    EXPECT_EQ(call("mqtt_cleanup_now"), json("[0, 1]"));
    EXPECT_EQ(call("mqtt_history_stats"), json("[1, 1]"));
    call("mqtt_set_retention_days", {{"days", -3}});
    EXPECT_EQ(call("mqtt_get_retention_days"), 0);
}

TEST_F(MqttCommands, ListLatestValuesOfOneBrokerOrAll) {
    // Inserted as `b`, then `a`, to show that the list is ordered by topic. `b` has the shape of a
    // binary value: no payload, but its size and the flag.
    must(vault->db.execute(R"sql(
        INSERT INTO mqtt_latest (credential_id, topic, payload, is_binary, payload_bytes, qos, retain, received_at)
        VALUES (?1, 'b', NULL, 1, 3, 1, 1, 9), (?1, 'a', 'x', 0, 1, 0, 0, 8))sql",
                           {broker}));
    // In the format string doubled braces stand for single ones, and `{0}` is the broker's id in
    // both rows. The integer columns `is_binary` and `retain` come out as JSON booleans.
    EXPECT_EQ(call("mqtt_list_latest", {{"credentialId", broker}}), json(fmt::format(R"([
                  {{"credential_id": "{0}", "topic": "a", "payload": "x", "is_binary": false, "payload_bytes": 1,
                   "qos": 0, "retain": false, "received_at": 8}},
                  {{"credential_id": "{0}", "topic": "b", "payload": null, "is_binary": true, "payload_bytes": 3,
                   "qos": 1, "retain": true, "received_at": 9}}])",
                                                                                     broker)));
    // A null credential means all brokers. One without values gives an empty list, not an error.
    EXPECT_EQ(call("mqtt_list_latest", {{"credentialId", nullptr}}).size(), 2u);
    EXPECT_EQ(call("mqtt_list_latest", {{"credentialId", other}}), Json::array());
}

}  // namespace
}  // namespace tavik::test

namespace tavik::test {
namespace {

TEST_F(MqttCommands, ShowEachBrokerIdleUntilItsConnectionRuns) {
    // One of the two is disabled and is counted all the same: `home_broker` shows 2 below.
    subscribe({{"credential_id", broker}, {"topic_filter", "home/#"}});
    subscribe({{"credential_id", broker}, {"topic_filter", "yard/#"}, {"enabled", false}});
    add_credential("spare_broker", CredentialKind::MqttBroker, R"({"host": "s"})");
    must(
        vault->db.execute("INSERT INTO mqtt_latest (credential_id, topic, received_at) VALUES (?1, 't', 1)", {broker}));

    const auto statuses = call("mqtt_broker_status");
    // Two brokers and not three: the GitHub token of the fixture is no broker and is left out.
    ASSERT_EQ(statuses.size(), 2u);
    for (const auto& status : statuses) {
        // The list is ordered by id, so the loop cannot rely on which broker comes first and goes
        // by the id instead.
        const bool home = status["credential_id"] == broker;
        EXPECT_EQ(status["credential_name"], home ? "home_broker" : "spare_broker");
        EXPECT_EQ(status["state"], "idle");
        EXPECT_EQ(status["retry_in_secs"], nullptr);
        EXPECT_EQ(status["subscription_count"], home ? 2 : 0);
        EXPECT_EQ(status["topic_count"], home ? 1 : 0);
    }
    EXPECT_LT(statuses[0]["credential_id"].get<std::string>(), statuses[1]["credential_id"].get<std::string>());
}

TEST_F(MqttCommands, ShowTheNewestLiveMessagesAfterTheOnesAlreadySeen) {
    auto& runtime = mqtt.manager().runtime();
    // Five more than the buffer holds, all in one second of the clock. Sequence numbers run from 1
    // to 305, of which 6 to 305 are kept.
    for (int n = 0; n < 305; ++n) {
        const mqtt::MqttIncoming message{.credential_id = broker,
                                         .topic = fmt::format("t/{}", n),
                                         .payload = "v",
                                         .received_at = clock.unix_seconds()};
        runtime.note_received(message, "v");
    }
    // Of all the messages after 0 the newest five are returned, and those from old to new: 301 to
    // 305.
    const auto newest = call("mqtt_recent_messages", {{"after", 0}, {"limit", 5}});
    ASSERT_EQ(newest.size(), 5u);
    EXPECT_EQ(newest[0]["seq"], 301);
    EXPECT_EQ(newest[4]["seq"], 305);
    EXPECT_EQ(call("mqtt_recent_messages", {{"after", 305}}), Json::array());
    // A limit of 0 is raised to 1, and without one 200 messages are returned.
    EXPECT_EQ(call("mqtt_recent_messages", {{"limit", 0}}).size(), 1u);
    EXPECT_EQ(call("mqtt_recent_messages").size(), 200u);
    EXPECT_EQ(call("mqtt_recent_messages", {{"after", 0}, {"limit", 1000}}).size(), 300u) << "the first five are gone";
    // Messages 11 to 305 are 295, fewer than the limit of 300.
    EXPECT_EQ(call("mqtt_recent_messages", {{"after", 10}, {"limit", 300}}).size(), 295u);

    const auto stats = call("mqtt_runtime_stats");
    EXPECT_EQ(stats["received_total"], 305);
    // The rate is taken over ten seconds: 305 / 10 = 30.5. Once the clock has moved by ten seconds
    // none of the messages is in that span, and the rate is 0.
    EXPECT_EQ(stats["rate_per_sec"], 30.5);
    EXPECT_EQ(stats["dropped_total"], 0);
    clock.advance(10s);
    EXPECT_EQ(call("mqtt_runtime_stats")["rate_per_sec"], 0.0);
}

}  // namespace
}  // namespace tavik::test
