/*
 * Drives the MQTT message cache over a real vault database: messages are offered to the writer,
 * which stores them in batches, the cache reads them back, and the cleaner trims and expires them.
 * mqtt_latest holds one row per topic of a broker, while mqtt_messages holds the history of
 * messages marked to be kept. Time comes from a manual clock, so a partial batch is written when a
 * test calls tick(), flush() or stop(). Some tests hold the database or stop the pool to see what
 * the queue does when writes cannot proceed.
 */
#include "mqtt/cache.h"

#include "base/random.h"
#include "mqtt/cache_writer.h"
#include "mqtt/cleaner.h"
#include "mqtt/held_database.h"
#include "mqtt/inbound.h"
#include "mqtt/retention.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace mqtt;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;

/// A vault with two brokers, whose messages reach the cache through the writer.
struct MqttCache : testing::Test, TestVault {
    // Settling here lets the scheduler take up the writer's periodic flush before a test moves the
    // clock.
    MqttCache() {
        writer.start(scheduler);
        scheduler.settle();
    }
    // Members are destroyed in reverse order, the writer before the pool. Stopping the pool first
    // keeps a running task from using a writer that is already gone.
    ~MqttCache() { pool.stop(); }

    // An empty broker means the first one, since a default argument cannot name a non-static
    // member. received_at is the time of this call, not of the write, and payload_bytes is 1
    // whatever the payload.
    MqttIncoming message(std::string topic, std::string payload = "v", bool keep = true, std::string broker = {}) {
        return {.credential_id = broker.empty() ? first : broker,
                .topic = std::move(topic),
                .payload = std::move(payload),
                .payload_bytes = 1,
                .received_at = clock.unix_seconds(),
                .keep_history = keep};
    }
    /// Writes the messages as one batch, at the next tick.
    void write(const std::vector<MqttIncoming>& messages) {
        // With 200 messages or more, full batches go out while the loop still runs, and the tick
        // writes the remainder.
        for (const auto& each : messages) writer.offer(each);
        tick();
    }
    // This also moves the time by one flush period, which tests that compare ages have to allow
    // for.
    void tick() {
        clock.advance(MqttCacheWriter::flush_period);
        scheduler.settle();
    }
    int64_t count(std::string_view table) const {
        // A table name cannot be a bound parameter, so it is formatted into the statement.
        return must(vault->db.query_one<int64_t>(fmt::format("SELECT COUNT(*) FROM {}", table))).value();
    }
    // Reads the first broker's history, newest first. Each matching row must have a cached text,
    // because the payload is dereferenced unchecked.
    std::vector<std::string> payloads_of(std::string_view filter, int64_t limit = 100) const {
        std::vector<std::string> payloads;
        for (const auto& row : must(cache.history(first, filter, 0, limit))) payloads.push_back(*row.payload);
        return payloads;
    }
    // Inserts the row directly, so a test can set up a disabled subscription or a limit of 0 as it
    // likes.
    std::string subscribe(std::string filter, bool keep, int64_t limit, bool enabled = true) {
        const auto id = new_uuid();
        must(vault->db.execute(R"sql(
            INSERT INTO mqtt_subscriptions (id, credential_id, topic_filter, qos, keep_history, history_limit, enabled,
                created_at, updated_at) VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, 0, 0))sql",
                               {id, first, filter, keep, limit, enabled}));
        return id;
    }

    // The brokers come before the writer and cache because members are initialised in this order;
    // the vault they are added to is a base and exists already.
    const std::string first = add_credential("broker_a", CredentialKind::MqttBroker, R"({"host": "a"})").id;
    const std::string second = add_credential("broker_b", CredentialKind::MqttBroker, R"({"host": "b"})").id;
    TaskPool pool{"test-writer"};
    Scheduler scheduler{clock, pool};
    MqttCacheWriter writer{vault->db, pool};
    const Cache cache{vault->db};
    Cleaner cleaner{vault->db, vault->settings, vault->rows, clock};
};

TEST_F(MqttCache, WritesAFullBatchAtOnceAndTheRestAtTheTickOrExit) {
    for (int i = 0; i < 199; ++i) writer.offer(message(fmt::format("t/{}", i)));
    // Waiting for the pool makes the zero meaningful: no write is still under way. The 200th
    // message then completes a batch, which is written without a tick.
    pool.wait_idle();
    EXPECT_EQ(count("mqtt_latest"), 0);
    writer.offer(message("t/199"));
    pool.wait_idle();
    EXPECT_EQ(count("mqtt_latest"), 200);

    writer.offer(message("t/200"));
    tick();
    EXPECT_EQ(count("mqtt_latest"), 201);
    EXPECT_EQ(count("mqtt_messages"), 201);

    writer.offer(message("t/201"));
    writer.stop();
    EXPECT_EQ(count("mqtt_latest"), 202);
}

TEST_F(MqttCache, KeepsTheLastValueOfATopicAndEveryMessageOfItsHistory) {
    write({message("home/temp", "20"), message("home/temp", "21"), message("home/hum", "40", false)});
    // The latest values come in topic order, home/hum before home/temp. The message that was not
    // to be kept shows up here but not in the history.
    EXPECT_THAT(must(cache.latest(first)),
                ElementsAre(Field(&MqttLatest::payload, "40"), Field(&MqttLatest::payload, "21")));
    EXPECT_THAT(payloads_of("home/#"), ElementsAre("21", "20"));
    EXPECT_THAT(payloads_of("home/hum"), IsEmpty());
}

TEST_F(MqttCache, StoresTheMessagesOfLiveBrokersWhenAnotherIsDeletedMidway) {
    writer.offer(message("a/1", "kept"));
    writer.offer(message("b/1", "gone", true, second));
    // The broker disappears while its message is still queued. That one message is lost, and the
    // others in the batch must be stored all the same.
    must(vault->credentials.remove(second));
    writer.offer(message("a/2", "kept too"));
    tick();

    EXPECT_THAT(payloads_of("a/#"), ElementsAre("kept too", "kept"));
    EXPECT_THAT(must(cache.latest()), ElementsAre(Field(&MqttLatest::topic, "a/1"), Field(&MqttLatest::topic, "a/2")));
}

TEST_F(MqttCache, StoresNothingOfABatchThatFailsMidway) {
    // Messages with history now fail, those without still work. The failure of a/2 must also undo
    // a/1, which came before it in the batch.
    must(vault->db.execute_batch("DROP TABLE mqtt_messages"));
    write({message("a/1", "v", false), message("a/2", "v", true), message("a/3", "v", false)});
    EXPECT_EQ(count("mqtt_latest"), 0);

    // The count of 1 shows that the writer carries on after a failure and does not bring back the
    // failed batch.
    write({message("a/4", "v", false)});
    EXPECT_EQ(count("mqtt_latest"), 1);
}

TEST_F(MqttCache, DropsAndCountsWhatAFullQueueCannotHold) {
    TaskPool stopped{"test-stopped"};
    // On a stopped pool no batch is taken from the queue, so offers pile up until it is full.
    stopped.stop();
    MqttCacheWriter stalled{vault->db, stopped};
    // Messages of the longest text that is cached: the queue holds as many as it says, and its bytes then run out.
    const auto longest = std::string(longest_cached_text, 'x');
    constexpr size_t offered = MqttCacheWriter::queue_capacity + 100;
    size_t held = 0;
    // offer() returns whether the message was taken, so the sum counts the accepted ones. The
    // topics differ, so after the flush each accepted message has its own row in mqtt_latest.
    for (size_t i = 0; i < offered; ++i) held += stalled.offer(message(fmt::format("t/{}", i), longest));
    EXPECT_GE(held, MqttCacheWriter::queue_capacity);
    EXPECT_LT(held, offered);
    EXPECT_EQ(stalled.dropped(), offered - held);

    stalled.flush();
    EXPECT_EQ(count("mqtt_latest"), int64_t(held));
    EXPECT_TRUE(stalled.offer(message("after", longest)));
}

// Linux lists one entry in /proc/self/task for each thread of the process.
size_t thread_count() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST_F(MqttCache, LetsAtMostOneWriteWaitWhileTheDiskIsSlow) {
    HeldDatabase held(vault->db);
    const auto threads = thread_count();
    for (size_t i = 0; i < MqttCacheWriter::queue_capacity; ++i) writer.offer(message(fmt::format("t/{}", i % 100)));
    // Gives the pool time to start extra threads, if it were going to, before they are counted.
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(thread_count(), threads + 2) << "a thread for each full batch, all waiting";

    // The waiting write can finish only once the database is released, so this has to come before
    // wait_idle().
    held.release();
    pool.wait_idle();
    EXPECT_EQ(count("mqtt_messages"), int64_t{MqttCacheWriter::queue_capacity}) << "every batch was written after all";
}

TEST_F(MqttCache, HoldsAFloodOfSmallMessagesWhileACommitIsHeldUp) {
    constexpr int flood = 20'000;
    HeldDatabase held(vault->db);
    int taken = 0;
    for (int i = 0; i < flood; ++i)
        taken += writer.offer(message(fmt::format("flood/{}/value", i % 1000), R"({"value":21.5})"));
    EXPECT_EQ(taken, flood);
    EXPECT_EQ(writer.dropped(), 0u);

    held.release();
    writer.flush();
    EXPECT_EQ(count("mqtt_messages"), flood);
    // Twenty messages fall on each of the 1000 topics: the history keeps them all, the latest
    // table one per topic.
    EXPECT_EQ(count("mqtt_latest"), 1000);
}

TEST_F(MqttCache, FindsTheTopicOfAFilterWithAFinalHash) {
    write({message("a", "parent"), message("a/b", "child"), message("ab", "neighbour")});
    // In MQTT a/# also matches its parent a. The topic ab guards against a plain prefix
    // comparison, which would let it in.
    EXPECT_THAT(payloads_of("a/#"), ElementsAre("child", "parent"));
    EXPECT_THAT(payloads_of("#"), ElementsAre("neighbour", "child", "parent"));
}

TEST_F(MqttCache, ReadsOnPastRowsThatTheFilterTurnsDownUntilItHasEnough) {
    write({message("a/x/t", "old match")});
    clock.advance(1h);
    std::vector<MqttIncoming> noise;
    // The noise shares the start a/x/ with the match but has one level too many for a/+/t. Being
    // newer, all 500 rows are read first, so applying the limit before the filter would return
    // nothing.
    for (int i = 0; i < 500; ++i) noise.push_back(message("a/x/y/t", "noise"));
    write(noise);

    EXPECT_THAT(payloads_of("a/+/t", 1), ElementsAre("old match"));
    EXPECT_THAT(payloads_of("a/+/t", 5), ElementsAre("old match"));
    EXPECT_EQ(payloads_of("a/x/y/t", 300).size(), 300u);
}

TEST_F(MqttCache, ReadsHistoryNewestFirstAndLaterWritesFirstWithinASecond) {
    write({message("t", "1")});
    // The second in which messages 2 and 3 arrive. Asking for history from here returns both, so
    // the start time is inclusive.
    const auto second_start = clock.unix_seconds() + 1;
    clock.advance(1s);
    write({message("t", "2"), message("t", "3")});
    EXPECT_THAT(payloads_of("t"), ElementsAre("3", "2", "1"));
    EXPECT_THAT(payloads_of("t", 2), ElementsAre("3", "2"));
    EXPECT_EQ(must(cache.history(first, "t", second_start, 10)).size(), 2u);
    EXPECT_THAT(must(cache.history(second, "t", 0, 10)), IsEmpty());

    const auto totals = must(cache.history_totals());
    EXPECT_EQ(totals.count, 3);
    EXPECT_EQ(totals.bytes, 3);
}

TEST_F(MqttCache, TrimsEachTopicToItsLimitKeepingTheNewestWrites) {
    subscribe("home/#", true, 100);
    std::vector<MqttIncoming> burst;
    // All 130 carry the same received_at, so the order of writing has to decide which go: 0 to 29
    // are trimmed, 30 to 129 stay.
    for (int i = 0; i < 130; ++i) burst.push_back(message("home/t", std::to_string(i)));
    write(burst);

    EXPECT_EQ(cleaner.round().trimmed, 30);
    const auto kept = payloads_of("home/t", 1000);
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept.front(), "129");
    EXPECT_EQ(kept.back(), "30");
}

TEST_F(MqttCache, TrimsByTheAliasOrTheLargestLimitOfAnySubscription) {
    // Eight messages go to each topic. For a/1 the limit of 5 holds although the subscription is
    // disabled, which trims 3. For b/1 the 0 means no limit and outweighs the 5. For c/1 the
    // alias's 2 overrides the 5000, which trims 6. Nothing covers d/1, so it keeps its 8.
    subscribe("a/#", true, 5, false);
    subscribe("b/#", true, 5);
    subscribe("b/+", true, 0);
    subscribe("c/#", true, 5000);
    must(vault->db.execute(R"sql(
        INSERT INTO mqtt_topic_aliases (id, credential_id, topic_pattern, alias, history_limit, created_at, updated_at)
        VALUES ('x', ?1, 'c/+', '传感器', 2, 0, 0))sql",
                           {first}));
    std::vector<MqttIncoming> messages;
    for (int i = 0; i < 8; ++i) {
        for (const auto* topic : {"a/1", "b/1", "c/1", "d/1"}) messages.push_back(message(topic));
    }
    write(messages);

    EXPECT_EQ(cleaner.round().trimmed, 3 + 6);
    EXPECT_EQ(payloads_of("a/1").size(), 5u);
    EXPECT_EQ(payloads_of("b/1").size(), 8u);
    EXPECT_EQ(payloads_of("c/1").size(), 2u);
    EXPECT_EQ(payloads_of("d/1").size(), 8u);
    EXPECT_EQ(cleaner.round().trimmed, 0);
}

TEST_F(MqttCache, DeletesHistoryOlderThanTheRetention) {
    write({message("t", "eight days old")});
    clock.advance(std::chrono::days(1));
    write({message("t", "seven days old")});
    // To the second: what is exactly as old as the retention stays.
    clock.advance(std::chrono::days(7) - MqttCacheWriter::flush_period);

    // Zero turns expiry off. Removing the setting brings back the default of seven days, and the
    // older message goes while the latest value of its topic stays.
    must(set_retention_days(vault->settings, 0));
    EXPECT_EQ(cleaner.round().expired, 0);
    must(vault->settings.remove("mqtt.retention_days"));
    EXPECT_EQ(cleaner.round().expired, 1);
    EXPECT_THAT(payloads_of("t"), ElementsAre("seven days old"));
    EXPECT_EQ(count("mqtt_latest"), 1);
}

TEST_F(MqttCache, ClearsTheCacheOfABrokerThatIsNoLongerInTheVault) {
    write({message("a/1"), message("b/1", "v", true, second)});
    // Marks the broker as deleted behind the back of the credential store, so its cached rows are
    // still there for the cleaner to find.
    must(vault->db.execute("UPDATE vault_credentials SET deleted_at = 1 WHERE id = ?1", {second}));
    cleaner.round();
    EXPECT_THAT(must(cache.latest()), ElementsAre(Field(&MqttLatest::credential_id, first)));
    EXPECT_EQ(count("mqtt_messages"), 1);
}

TEST_F(MqttCache, ForgetsABrokersCacheWithTheBroker) {
    write({message("a/1"), message("b/1", "v", true, second)});
    must(vault->credentials.remove(second));
    EXPECT_THAT(must(cache.latest()), ElementsAre(Field(&MqttLatest::credential_id, first)));
    EXPECT_EQ(count("mqtt_messages"), 1);
}

TEST_F(MqttCache, ReadsTheRetentionAsStoredOrTheDefault) {
    // Text that is not a whole number, including one with a leading space, gives the default of 7.
    // A stored -1 is returned as it is; the setter is what limits values to 0 through 3650.
    const std::pair<std::string, int64_t> stored[] = {{"30", 30},  {"+5", 5}, {" 30", 7},
                                                      {"days", 7}, {"0", 0},  {"-1", -1}};
    for (const auto& [text, days] : stored) {
        must(vault->settings.set("mqtt.retention_days", text));
        EXPECT_EQ(retention_days(vault->settings), days) << text;
    }
    must(set_retention_days(vault->settings, 99'999));
    EXPECT_EQ(retention_days(vault->settings), 3650);
    must(set_retention_days(vault->settings, -3));
    EXPECT_EQ(must(vault->settings.get("mqtt.retention_days")), "0");
}

}  // namespace
}  // namespace tavik::test
