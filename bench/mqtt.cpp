// A flood of messages from mosquitto_pub over many topics, into Tavik's cache and into a file by mosquitto_sub.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bench.h"
#include "driver/file_keyring.h"
#include "mqtt/test_broker.h"
#include "store/database.h"
#include "support/driver.h"
#include "support/results.h"

namespace tavik::bench {
namespace {

constexpr auto patience = 600s;
constexpr int publishers = 8;
/// How often the program's counters are read while the flood lasts: each read counts the history rows, and the writer
/// waits meanwhile. Once the last message is out, they are read often, to see the moment that the last is stored.
constexpr auto sample_period = 100ms;
constexpr auto final_period = 5ms;

/// Publishes `per_topic` messages to each topic, a process for each topic, `publishers` processes at once. With -l,
/// mosquitto_pub now and then never ends after its last line; --repeat does.
void flood(const test::TestBroker& broker, int topics, int per_topic) {
    in_parallel(publishers, [&](int publisher) {
        for (int topic = publisher; topic < topics; topic += publishers) {
            const auto sent = test::must(run_process({.program = "mosquitto_pub",
                                                      .args = {"-h", "127.0.0.1", "-p", std::to_string(broker.port()),
                                                               "-t", fmt::format("flood/{}/value", topic), "-m",
                                                               fmt::format(R"({{"sensor":{},"value":21.5}})", topic),
                                                               "--repeat", std::to_string(per_topic)}}));
            if (!sent.status.success()) throw std::runtime_error("mosquitto_pub: " + sent.err);
        }
    });
}

/// What the program stored, as its page would show it.
struct Stored {
    int64_t history = 0;
    uint64_t received = 0;
    uint64_t dropped = 0;
};

Stored stored(const test::Driver& driver) {
    const auto stats = driver.call("mqtt_runtime_stats");
    return {stats["history_count"].get<int64_t>(), stats["received_total"].get<uint64_t>(),
            stats["dropped_total"].get<uint64_t>()};
}

}  // namespace

std::vector<Figure> measure_mqtt(const Sizes& sizes) {
    const TempHome home;
    const test::TestBroker broker;
    const auto total = sizes.mqtt_topics * sizes.mqtt_per_topic;

    const test::Driver driver(home);
    const auto credential = driver.add_credential("bench_broker", "mqtt_broker", broker.profile());
    driver.call("mqtt_create_subscription", {{"input",
                                              {{"credential_id", credential["id"]},
                                               {"topic_filter", "flood/#"},
                                               {"keep_history", true},
                                               {"history_limit", 0}}}});
    const auto connected = [&] {
        const auto statuses = driver.call("mqtt_broker_status");
        return !statuses.empty() && statuses[0]["state"] == "connected";
    };
    for (const auto start = Clock::now(); !connected(); std::this_thread::sleep_for(50ms)) {
        if (Clock::now() - start > 60s) throw std::runtime_error("the program did not connect to the broker");
    }

    auto subscriber = test::must(ChildProcess::start(
        {.program = "sh",
         .args = {"-c", fmt::format("exec mosquitto_sub -h 127.0.0.1 -p {} -t 'flood/#' -C {} > '{}'", broker.port(),
                                    total, (home / "flood.txt").native())}},
        {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null}));
    // Both have subscribed before the first message.
    std::this_thread::sleep_for(1s);

    std::vector<double> mib{resident_mib(driver.pid())};
    // The memory once a third of the flood has come: by then every cache and buffer has grown to its size.
    std::optional<double> settled;
    const auto start = Clock::now();
    std::atomic<bool> published = false;
    std::jthread publishing([&] {
        flood(broker, sizes.mqtt_topics, sizes.mqtt_per_topic);
        published = true;
    });
    // It ends with its last line written; its file is then flushed, as Tavik's rows are before they count as stored.
    std::atomic<double> subscriber_seconds = 0;
    std::jthread subscribing([&] {
        if (!subscriber.wait(patience)) return;
        const auto file = test::must(open_file(home / "flood.txt", O_WRONLY));
        if (fsync(file.get()) != 0) throw std::runtime_error("fsync failed");
        subscriber_seconds = milliseconds_since(start) / 1000;
    });
    // The history's newest id says at once how many rows are stored, where the program's own count reads them all.
    test::FileKeyring keyring(home / "test-keyring.json");
    const auto cache = test::must(
        store::Database::open(home.folders().app_data() / "app.db", test::must(keyring.read("db-key")).value()));
    const auto newest_row = [&] {
        return test::must(cache->query_one<std::optional<int64_t>>("SELECT max(id) FROM mqtt_messages"))
            .value_or(std::nullopt)
            .value_or(0);
    };
    std::optional<double> tavik_seconds;
    Stored last;
    auto sampled = Clock::now();
    while (!tavik_seconds) {
        if (Clock::now() - start > patience) throw std::runtime_error("the flood did not arrive in time");
        std::this_thread::sleep_for(final_period);
        if (newest_row() >= total) {
            tavik_seconds = milliseconds_since(start) / 1000;
        } else if (Clock::now() - sampled >= sample_period) {
            sampled = Clock::now();
            last = stored(driver);
            if (!settled && last.received >= uint64_t(total / 3)) settled = resident_mib(driver.pid());
            // Every message is in the history, or was counted as dropped.
            if (last.received >= uint64_t(total) && last.history + int64_t(last.dropped) >= total)
                tavik_seconds = milliseconds_since(start) / 1000;
        }
        if (mib.size() < size_t(milliseconds_since(start) / 100)) mib.push_back(resident_mib(driver.pid()));
    }
    last = stored(driver);
    publishing.join();
    subscribing.join();
    if (subscriber_seconds == 0) throw std::runtime_error("mosquitto_sub did not receive the whole flood");
    mib.push_back(resident_mib(driver.pid()));

    const auto lines = std::ranges::count(test::must(read_file(home / "flood.txt")), '\n');
    const auto highest = *std::ranges::max_element(mib);
    const auto tavik_rate = total / *tavik_seconds;
    const auto subscriber_rate = total / subscriber_seconds;
    const auto settled_mib = settled.value_or(mib.front());
    const bool flat = highest <= settled_mib * 1.1 + 4;
    return {
        {.what = fmt::format("{} messages over {} topics from mosquitto_pub, into the cache with their history", total,
                             sizes.mqtt_topics),
         .unit = "messages/s",
         .tavik = tavik_rate,
         .yardstick = subscriber_rate,
         .goal = 1,
         .higher_is_better = true,
         .note = fmt::format("mosquitto_sub wrote {} lines to a file, then flushed; Tavik stored {} history rows and "
                             "dropped {}",
                             lines, last.history, last.dropped)},
        {.what = "The program's memory during the flood",
         .note = fmt::format("{:.1f} MiB before, {:.1f} MiB after a third of the flood, at most {:.1f} MiB later, "
                             "{:.1f} MiB at the end; {} messages dropped",
                             mib.front(), settled_mib, highest, mib.back(), last.dropped),
         .verdict = flat}};
}

}  // namespace tavik::bench
