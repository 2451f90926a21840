// The MQTT cache of the whole program, against mosquitto: what it committed survives a kill in the middle of a burst.

#include <thread>

#include "mqtt/test_broker.h"
#include "support/driver.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

constexpr int burst_topics = 20;
// With 20 topics this makes 100,000 messages, the total that the committed count must stay below
// for the kill to have come within the burst.
constexpr int burst_per_topic = 5000;

int64_t history_rows(const Driver& driver) {
    return driver.call("mqtt_history_stats")[0].get<int64_t>();
}

// Returns void because the ASSERT macros need it; a failed one leaves this helper only, and the
// calling test runs on. Both waits must pass before anything is published, or early messages could
// miss the subscription and upset the row counts.
void subscribe_and_connect(const Driver& driver, const TestBroker& broker, const std::string& credential_id) {
    driver.call("mqtt_create_subscription", {{"input",
                                              {{"credential_id", credential_id},
                                               {"topic_filter", "burst/#"},
                                               {"keep_history", true},
                                               {"history_limit", 0}}}});
    // The new subscription is followed at once, not at the next round.
    ASSERT_TRUE(eventually([&] { return driver.call("mqtt_broker_status")[0]["state"] == "connected"; }, 15s));
    // Connected says the SUBSCRIBE was sent; what is published reaches the program once the broker has taken it.
    ASSERT_TRUE(eventually([&] { return broker.subscriptions_taken("burst/#") == 1; }));
}

TEST(MqttCache, KeepsWhatItCommittedWhenKilledDuringABurst) {
    const TempHome home;
    const TestBroker broker;
    std::string credential_id;
    int64_t committed = 0;
    {
        Driver driver(home);
        credential_id = *string_at(driver.add_credential("home_broker", "mqtt_broker", broker.profile()), "id");
        subscribe_and_connect(driver, broker, credential_id);

        // Declared after the driver, so at the end of the block the threads are joined first, once
        // the program has been killed. The publishers talk to the broker, which outlives the
        // block, and can finish without the program.
        std::vector<std::jthread> publishers;
        for (int topic = 0; topic < burst_topics; ++topic) {
            // The topic is captured by value, since the loop changes its variable while the
            // threads run.
            publishers.emplace_back([&, topic] {
                std::ignore = run_process({.program = "mosquitto_pub",
                                           .args = {"-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t",
                                                    fmt::format("burst/{}", topic), "-m", "reading 21.5", "--repeat",
                                                    std::to_string(burst_per_topic)}});
            });
        }
        ASSERT_TRUE(eventually([&] { return history_rows(driver) > 2000; }));
        // Counted again just before the kill. Rows may still be committed between this count and
        // the kill, so it is a lower bound, and the restarted program may show more but not fewer.
        committed = history_rows(driver);
        driver.kill();
    }
    // Had all 100,000 rows been in, the kill would have interrupted nothing and the test would
    // prove nothing.
    ASSERT_LT(committed, burst_topics * burst_per_topic) << "the kill came after the burst";

    const Driver restarted(home);
    EXPECT_GE(history_rows(restarted), committed);
    const auto latest = restarted.call("mqtt_list_latest", {{"credentialId", credential_id}});
    EXPECT_FALSE(latest.empty());
    const auto newest = restarted.call("mqtt_query_history",
                                       {{"credentialId", credential_id}, {"topicFilter", "burst/#"}, {"limit", 5}});
    ASSERT_EQ(newest.size(), 5u);
    EXPECT_TRUE(string_at(newest[0], "payload")->starts_with("reading "));
    // The newest row comes first, so ids fall along the page of five.
    EXPECT_GT(newest[0]["id"].get<int64_t>(), newest[4]["id"].get<int64_t>());
}

TEST(MqttCache, GoesWithItsBrokerCredential) {
    const TempHome home;
    const TestBroker broker;
    const Driver driver(home);
    const auto id = *string_at(driver.add_credential("home_broker", "mqtt_broker", broker.profile()), "id");
    subscribe_and_connect(driver, broker, id);
    broker.publish("burst/one", "1");
    // Waits for the row to be stored, so that the zero after the deletion means that it was
    // removed, not that it had yet to arrive.
    ASSERT_TRUE(eventually([&] { return history_rows(driver) == 1; }));

    driver.call("vault_delete_credential", {{"id", id}});
    // Its connection is stopped at once, not at the next round.
    EXPECT_EQ(driver.call("mqtt_broker_status"), Json::array());
    // History and latest values are asked for separately, and both must be empty once the
    // credential is gone.
    EXPECT_EQ(history_rows(driver), 0);
    EXPECT_EQ(driver.call("mqtt_list_latest"), Json::array());
}

}  // namespace
}  // namespace tavik::test
