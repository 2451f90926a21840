/*
 * Runs the connection manager against brokers on loopback and follows messages from the
 * subscription rows into the cache tables. Nothing happens by itself: `round()` compares the
 * stored subscriptions and credentials with the running connections and starts, replaces or ends
 * them. Messages then arrive in the background, pass the runtime, which counts them and keeps the
 * live list, and reach the database through the writer. Tests therefore poll with `eventually`,
 * and flush the writer before they expect a row.
 */
#include "mqtt/manager.h"

#include "mqtt/held_database.h"
#include "mqtt/refusing_broker.h"
#include "mqtt/subscriptions.h"
#include "mqtt/test_broker.h"
#include "net/app_proxy.h"
#include "support/eventually.h"
#include "support/hostile_run.h"
#include "support/resident_memory.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace mqtt;
using testing::HasSubstr;

struct Connections : testing::Test, TestVault {
    // Stops the connections first and the pool after them, while the writer, the dialer and the
    // vault that they were given still exist. The members are destroyed only after this body.
    ~Connections() override {
        manager.stop();
        pool.stop();
    }

    std::string add_broker(std::string_view profile) {
        return add_credential("home_broker", CredentialKind::MqttBroker, profile).id;
    }
    void subscribe(const std::string& broker, std::string filter, bool keep_history = false, uint8_t qos = 1) {
        // The limit of 100 matters to the flood test below, which sends exactly that many messages
        // to each topic.
        must(subscriptions.create({.credential_id = broker,
                                   .topic_filter = std::move(filter),
                                   .qos = qos,
                                   .keep_history = keep_history,
                                   .history_limit = 100}));
    }
    BrokerStatus::Snapshot status_of(const std::string& broker) const {
        const auto statuses = manager.runtime().statuses();
        const auto found = statuses.find(broker);
        // A broker that the runtime has no entry for reads as idle, so tests need not tell "never
        // started" from "ended".
        return found == statuses.end() ? BrokerStatus::Snapshot{.state = BrokerConnState::Idle} : found->second;
    }
    /// After a round, once the broker has taken the connection's subscriptions.
    void connect(const TestBroker& broker, const std::string& id) {
        // Read before the round: the new connection may subscribe at once, and a count taken later
        // could already include its subscriptions and make the wait below ask for too many.
        const auto taken = broker.subscriptions_taken();
        manager.round();
        ASSERT_TRUE(eventually([&] { return status_of(id).state == BrokerConnState::Connected; }));
        await_subscribed(broker, id, taken);
    }
    /// Connected means the SUBSCRIBE was sent; what others publish reaches us once the broker has taken it, every
    /// subscription of the credential beyond the `taken` it had taken before.
    void await_subscribed(const TestBroker& broker, const std::string& id, size_t taken) {
        // Counts the subscription rows of this credential, as a broker's own count covers whatever
        // was ever subscribed on it.
        const auto wanted =
            size_t(std::ranges::count(must(cache.subscriptions()), id, &MqttSubscription::credential_id));
        ASSERT_TRUE(eventually([&] { return broker.subscriptions_taken() >= taken + wanted; }))
            << broker.subscriptions_taken() - taken << " of " << wanted << " subscriptions taken";
    }
    /// The latest value of a topic, once it is stored.
    std::optional<MqttLatest> stored(const std::string& broker, std::string_view topic) {
        std::optional<MqttLatest> found;
        std::ignore = eventually([&] {
            // Flushed on each try, as a message may reach the writer between two of them. When the
            // time runs out the result is empty, and the caller's check reports it.
            writer.flush();
            found = must(cache.latest_of(broker, topic));
            return found.has_value();
        });
        return found;
    }

    // Later members are built from earlier ones and are destroyed before them, so the manager goes
    // before the writer, and the writer before the pool.
    TaskPool pool{"test-mqtt"};
    TestCa ca;
    net::AppProxy proxy;
    const net::Dialer dialer{proxy, ca.certificate(), net::resolve_host};
    const vault::UserAccess access{vault->rows, vault->encryption, vault->leak_watch, clock};
    const Cache cache{vault->db};
    const Subscriptions subscriptions{vault->db, vault->rows, clock};
    MqttCacheWriter writer{vault->db, pool};
    ConnectionManager manager{vault->db, access, dialer, writer, clock, pool};
};

TEST_F(Connections, FollowTheSubscriptionsIntoTheCache) {
    // This topic lies under `home/#`, so the subscription as a whole is accepted and the message
    // alone is held back.
    const TestBroker broker({.refused_topic = "home/secret"});
    const auto id = add_broker(broker.profile());
    subscribe(id, "home/#", true);
    subscribe(id, "raw/+");
    connect(broker, id);

    broker.publish("home/secret", "hidden");
    // The length is given because the third byte is a zero, at which a plain C string would end.
    // 0xff never occurs in UTF-8, so the payload counts as binary.
    broker.publish("raw/bin", std::string("\xff\xfe\x00\x01", 4));
    broker.publish("raw/long", std::string(9000, 'a'));
    broker.publish("home/text", "客厅 " + std::string(600, 'x'));

    // Waits for the message that was published last. The others were sent before it, so they can
    // be read without another wait, and `home/secret` is really missing rather than late.
    const auto text = stored(id, "home/text");
    ASSERT_TRUE(text);
    // The text has 607 bytes, as the two Chinese characters take three each. The cache keeps it
    // whole, while the live list further down shows a shortened preview.
    EXPECT_EQ(text->payload, "客厅 " + std::string(600, 'x'));
    EXPECT_EQ(text->received_at, clock.unix_seconds());
    const auto binary = must(cache.latest_of(id, "raw/bin"));
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->payload, std::nullopt);
    EXPECT_TRUE(binary->is_binary);
    EXPECT_EQ(binary->payload_bytes, 4);
    // Too long to be stored, so the payload is empty as for a binary value. The flag tells the two
    // cases apart, and the true size is kept.
    const auto long_text = must(cache.latest_of(id, "raw/long"));
    ASSERT_TRUE(long_text);
    EXPECT_EQ(long_text->payload, std::nullopt);
    EXPECT_FALSE(long_text->is_binary);
    EXPECT_EQ(long_text->payload_bytes, 9000);
    EXPECT_FALSE(must(cache.latest_of(id, "home/secret"))) << "the broker's ACL refused it";

    // Only the subscription that keeps history wrote any.
    const auto history = must(cache.history(id, "#", 0, 10));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].topic, "home/text");

    const auto live = manager.runtime().recent(0, 10);
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[0].seq, 1u);
    EXPECT_EQ(live.back().topic, "home/text");
    EXPECT_TRUE(live.back().payload->ends_with("…"));
    // The preview may exceed its limit by the ellipsis, which is three bytes in UTF-8.
    EXPECT_LE(live.back().payload->size(), MqttRuntime::longest_preview + std::string_view("…").size());
    EXPECT_EQ(manager.runtime().received_total(), 3u);
    // Three messages over a span of ten seconds.
    EXPECT_DOUBLE_EQ(manager.runtime().rate_per_sec(clock.unix_seconds()), 0.3);
}

/// `per_topic` messages to each of `topics` topics under flood/, from eight mosquitto_pub at a time, as fast as they
/// go.
void flood(const TestBroker& broker, int topics, int per_topic) {
    constexpr int publishers = 8;
    std::vector<std::jthread> sending;
    for (int publisher = 0; publisher < publishers; ++publisher) {
        // Each thread takes every eighth topic from its own number on: thread 0 takes 0, 8, 16 and
        // so on, which for 200 topics is 25 each, with none sent twice. `publisher` is captured by
        // value because the loop goes on changing it. The threads are joined when `sending` goes
        // out of scope, so the function returns once all has been sent.
        sending.emplace_back([&, publisher] {
            for (int topic = publisher; topic < topics; topic += publishers) {
                const auto sent = must(run_process({.program = "mosquitto_pub",
                                                    .args = {"-h", "127.0.0.1", "-p", std::to_string(broker.port()),
                                                             "-t", fmt::format("flood/{}/value", topic), "-m",
                                                             fmt::format(R"({{"sensor":{},"value":21.5}})", topic),
                                                             "--repeat", std::to_string(per_topic)}}));
                EXPECT_TRUE(sent.status.success()) << sent.err;
            }
        });
    }
}

TEST_F(Connections, StoreEveryMessageOfAFloodThatCameWhileTheDiskHeldACommitUp) {
    constexpr int topics = 200;
    // As many as the history limit that `subscribe` sets, so no message goes beyond it.
    constexpr int per_topic = 100;
    const TestBroker broker;
    const auto id = add_broker(broker.profile());
    subscribe(id, "flood/#", true);
    connect(broker, id);
    const auto before = manager.runtime().received_total();

    // Held until the whole flood came.
    HeldDatabase held(vault->db);
    flood(broker, topics, per_topic);
    const auto total = uint64_t{topics * per_topic};
    // The runtime counts in memory and goes on while the database is held. All 20,000 messages
    // must be counted before the release, or part of them would be written without any delay.
    const bool came = eventually([&] { return manager.runtime().received_total() >= before + total; });
    held.release();
    ASSERT_TRUE(came) << manager.runtime().received_total() - before << " of " << total << " came";

    const auto flood_rows = [&] {
        return must(vault->db.query_one<int64_t>("SELECT COUNT(*) FROM mqtt_messages WHERE topic LIKE 'flood/%/value'"))
            .value_or(0);
    };
    // Each message is stored or was dropped.
    EXPECT_TRUE(eventually([&] {
        // Dropped messages count towards the total as well, so a loss ends the wait and is
        // reported by the next check as what it is, not as a timeout.
        writer.flush();
        return flood_rows() + int64_t(writer.dropped()) >= int64_t{total};
    }));
    EXPECT_EQ(writer.dropped(), 0u);
    EXPECT_EQ(flood_rows(), int64_t{total});
    // The query allows 1000 rows, so it would also show surplus ones. The topic has its own 100,
    // no more and no fewer.
    EXPECT_EQ(std::ssize(must(cache.history(id, "flood/7/value", 0, 1000))), per_topic);
}

TEST_F(Connections, ComeBackAfterTheBrokerDidAndSayWhatWentWrongMeanwhile) {
    TestBroker broker({.login = ProxyLogin{"sensor", "first"}});
    const auto id = add_broker(broker.profile(R"(, "username": "sensor", "password": "first")"));
    subscribe(id, "home/#");
    connect(broker, id);

    broker.stop();
    ASSERT_TRUE(eventually([&] { return status_of(id).state == BrokerConnState::Reconnecting; }));
    // The error of the connection that broke. The attempts that follow find no broker, and their
    // network error takes its place.
    EXPECT_THAT(status_of(id).last_error.value_or(""), HasSubstr("MQTT 订阅 失败"));
    ASSERT_TRUE(
        eventually([&] { return status_of(id).last_error.value_or("").find("网络错误") != std::string::npos; }));
    EXPECT_TRUE(status_of(id).retry_in_secs);

    // The broker is back, but with another password than the vault holds. A refused login is shown
    // and tried again; it does not end the connection for good.
    broker.restart({.login = ProxyLogin{"sensor", "second"}});
    ASSERT_TRUE(
        eventually([&] { return status_of(id).last_error.value_or("").find("NotAuthorized") != std::string::npos; }));
    EXPECT_EQ(status_of(id).state, BrokerConnState::Reconnecting);

    // The password is changed in the vault too: the connection starts over with it at once.
    must(vault->credentials.update(
        id, {.value = Secret(broker.profile(R"(, "username": "sensor", "password": "second")"))}));
    const auto changed = std::chrono::steady_clock::now();
    // Taken after the restart and before the round, so the wait below is for the subscriptions of
    // the new connection alone.
    const auto taken = broker.subscriptions_taken();
    manager.credential_changed(id);
    manager.round();
    ASSERT_TRUE(eventually([&] { return status_of(id).state == BrokerConnState::Connected; }));
    EXPECT_LT(std::chrono::steady_clock::now() - changed, 5s);
    // A connection that succeeds clears the error of the attempts before it.
    EXPECT_EQ(status_of(id).last_error, std::nullopt);
    // The message is not retained: published before the broker has the subscription, it would
    // never arrive.
    await_subscribed(broker, id, taken);
    broker.publish("home/door", "open");
    EXPECT_TRUE(stored(id, "home/door"));
}

// A round reads the running connections' credentials alone, to see which were edited: one that read every credential
// held as much as the vault each time, in whichever thread ran it.
TEST_F(Connections, ARoundReadsTheConnectionsCredentialsAloneHoweverFullTheVault) {
    const TestBroker broker;
    const auto id = add_broker(broker.profile());
    subscribe(id, "home/#");
    connect(broker, id);
    // One transaction for all the rows, since a commit for each of 60,000 would take far longer. A
    // failed insert leaves the lambda through `TRY`, undoes the transaction and stops the test in
    // `must`.
    must([&] {
        const auto key = vault->encryption.vault_key();
        return vault->db.transaction([&]() -> Status {
            for (int index = 0; index < 60'000; ++index) {
                TRY(vault->credentials.create(key, {.name = fmt::format("filler_{}", index),
                                                    .kind = CredentialKind::Custom,
                                                    .value = Secret("filler value"),
                                                    .account = fmt::format("user{}@mail.example", index)}));
            }
            return {};
        });
    }());

    // The peak is reset after the vault was filled, so the memory used for that does not count. A
    // peak is measured because a round may free what it read before it returns.
    reset_peak_resident();
    const auto resting = resident_bytes();
    for (int round = 0; round < 3; ++round) manager.round();
    const auto growth = peak_resident_bytes() - resting;
    std::cout << fmt::format("three rounds beside 60,000 credentials grew the peak by {:.1f} MiB\n",
                             growth / 1048576.0);
    // 4 MiB spread over 60,000 credentials is about 70 bytes each, so reading them all at once
    // could hardly stay below it.
    EXPECT_LT(growth, uint64_t{4} << 20);
    EXPECT_EQ(status_of(id).state, BrokerConnState::Connected);
}

TEST_F(Connections, StopWithinASecondWhenNoLongerWantedAndAtExit) {
    const TestBroker broker;
    const auto id = add_broker(broker.profile());
    subscribe(id, "a/#");
    connect(broker, id);

    // A new QoS is a new set of subscriptions; a new limit alone is not.
    const auto subscription = must(cache.subscriptions()).front();
    // A limit is not part of the subscription signature, so the round leaves the connection as it
    // is.
    must(subscriptions.update(subscription.id, {.history_limit = 7}));
    manager.round();
    EXPECT_EQ(status_of(id).state, BrokerConnState::Connected);
    broker.publish("a/before", "1");
    ASSERT_EQ(stored(id, "a/before").value().qos, 1);
    // Taken up by a connection that subscribes anew: the broker hands on what is published at the new QoS. Its state
    // in between lasts as long as a connection to a loopback broker takes, which a busy machine may not see.
    must(subscriptions.update(subscription.id, {.qos = 0}));
    manager.round();
    // Published again on each try: until the new connection has subscribed, a message may be lost
    // or still come at QoS 1. The row is read before the flush, so a try sees what an earlier one
    // wrote.
    ASSERT_TRUE(eventually([&] {
        broker.publish("a/after", "1");
        const auto latest = must(cache.latest_of(id, "a/after"));
        writer.flush();
        return latest && latest->qos == 0;
    }));
    EXPECT_EQ(status_of(id).state, BrokerConnState::Connected);

    // The last subscription is gone. The state is read without polling, so the round must have
    // ended the connection by the time it returns.
    must(subscriptions.remove(subscription.id));
    manager.round();
    EXPECT_EQ(status_of(id).state, BrokerConnState::Idle);

    subscribe(id, "b/#");
    connect(broker, id);
    const auto stopping = std::chrono::steady_clock::now();
    manager.stop();
    // The connection is up and quiet at this point, so stopping has to interrupt its wait for the
    // next packet.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1500ms);
    manager.round();
    EXPECT_EQ(status_of(id).state, BrokerConnState::Idle) << "nothing starts after the stop";
}

TEST_F(Connections, NameTheFiltersThatTheBrokerRefusedAndStayConnected) {
    const RefusingBroker broker({"b/#"});
    const auto id = add_broker(broker.profile());
    for (const auto* filter : {"a/#", "b/#", "c/#"}) subscribe(id, filter);
    manager.round();
    // Waits for the error and not for the state: connected is reached when the SUBSCRIBE is sent,
    // and the refusal comes with the broker's answer to it.
    ASSERT_TRUE(eventually([&] { return status_of(id).last_error.has_value(); }));
    // Names the one refused filter of the three. The other two are in force, so the connection is
    // kept.
    EXPECT_EQ(status_of(id).last_error, "broker 拒绝订阅 b/# —— 多半是该账号没有这些 topic 的订阅权限（ACL）");
    EXPECT_EQ(status_of(id).state, BrokerConnState::Connected);
}

/// Seconds beyond the first waits; the long run sets more.
Duration hang_up_time() {
    // Without the variable the time is 0 and the test ends after its first waits. A value that is
    // no number makes `std::stoi` throw.
    const auto* seconds = std::getenv("TAVIK_HANG_UP_SECONDS");
    return std::chrono::seconds(seconds ? std::stoi(seconds) : 0);
}

TEST_F(Connections, WaitLongerEachTimeABrokerTakesTheLoginAndThenHangsUp) {
    constexpr size_t most_growth_kib = 8 * 1024;
    const RefusingBroker broker({}, true);
    const auto id = add_broker(broker.profile());
    subscribe(id, "a/#");
    const auto resident = resident_kib();
    const auto started = std::chrono::steady_clock::now();
    manager.round();
    ASSERT_TRUE(eventually([&] { return broker.connections() >= 3; }));
    const auto at = broker.connected_at();
    // The waits double, 1 s and then 2 s, with 4 s announced next. Each login succeeds before the
    // broker hangs up, so a login alone must not set the wait back to its start.
    EXPECT_GE(at[1] - at[0], 1s);
    EXPECT_GE(at[2] - at[1], 2s);
    EXPECT_TRUE(eventually([&] { return status_of(id).retry_in_secs == 4u; }));

    // Meanwhile the manager answers at once, and holds no more than it did.
    size_t most_resident = 0;
    // The end is counted from the first round, so the waits above are part of the time. At 0 the
    // loop is not entered, and the memory bound speaks for the long run.
    for (const auto end = started + hang_up_time(); std::chrono::steady_clock::now() < end;) {
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(must(manager.statuses()).size(), 1U);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 100ms);
        most_resident = std::max(most_resident, resident_kib());
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LE(most_resident, resident + most_growth_kib) << "kiB";
    // 1, 2, 4, 8, 16 and 32 s of waiting after the first.
    const auto waited = std::chrono::steady_clock::now() - started;
    // With waits of 1, 2, 4, 8 and 16 s, connections begin at 0, 1, 3, 7, 15 and 31 s, and after
    // another 32 s at 63 s. Before 31 s there can be five, before 63 s six. Dialing only adds to
    // the times, so these are upper bounds.
    EXPECT_LE(broker.connections(), waited < 31s ? 5 : waited < 63s ? 6 : 7);
}

TEST_F(Connections, SkipABrokerThatCannotBeUsedUntilItCan) {
    // The host is blank, so there is nothing to dial. The subscription stays stored and the broker
    // is idle, without an error that would end the round.
    const auto id = add_broker(R"({"host": "  "})");
    subscribe(id, "a/#");
    manager.round();
    EXPECT_EQ(status_of(id).state, BrokerConnState::Idle);

    const TestBroker broker;
    // The manager is not told of the change here. The next round, inside `connect`, reads the
    // credential again and finds it usable.
    must(vault->credentials.update(id, {.value = Secret(broker.profile())}));
    connect(broker, id);
}

// The signature lists filter, QoS and history flag of each subscription, sorted by filter, so rows
// in another order do not look like a change. The limits 5 and 9 do not appear in it, which is why
// a new limit leaves a connection running.
TEST(SubscriptionSignature, IgnoresOrderAndLimits) {
    const MqttSubscription keep{.topic_filter = "b/#", .qos = 1, .keep_history = true, .history_limit = 5};
    const MqttSubscription plain{.topic_filter = "a/+", .qos = 0, .history_limit = 9};
    EXPECT_EQ(subscription_signature({keep, plain}), "a/+|0|0;b/#|1|1");
    EXPECT_EQ(subscription_signature({plain, keep}), subscription_signature({keep, plain}));
}

}  // namespace
}  // namespace tavik::test
