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
/// How often the newest stored row is read, from a connection of the bench's own that keeps no writer waiting.
constexpr auto final_period = 5ms;
/// The program's counters count every history row, and its writer waits meanwhile: they are read only once the rows
/// have stopped coming for so long, to see whether the rest was dropped. The page reads them every 2 s.
constexpr auto stalled_period = 100ms;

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

/// One flood into a program of its own, beside mosquitto_sub.
struct Flood {
    /// Of what it stored: a dropped message is no part of keeping pace.
    double tavik_rate = 0;
    double subscriber_rate = 0;
    int64_t lines = 0;
    Stored last;
    std::vector<double> mib;
    double settled_mib = 0;
    /// How far Tavik's last row came after mosquitto_sub's last line, and how many rows it had still to store then.
    double behind_ms = 0;
    int64_t unstored_at_last_line = 0;
};

Flood flood_once(const Sizes& sizes) {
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
    // The memory once a third of the flood is stored: by then every cache and buffer has grown to its size.
    std::optional<double> settled;
    const auto start = Clock::now();
    std::atomic<bool> published = false;
    std::jthread publishing([&] {
        flood(broker, sizes.mqtt_topics, sizes.mqtt_per_topic);
        published = true;
    });
    // It ends with its last line written; its file is then flushed, as Tavik's rows are before they count as stored.
    std::atomic<double> subscriber_seconds = 0;
    std::atomic<bool> last_line = false;
    std::jthread subscribing([&] {
        if (!subscriber.wait(patience)) return;
        last_line = true;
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
    std::optional<int64_t> unstored;
    int64_t newest = 0;
    auto moved = Clock::now();
    while (!tavik_seconds) {
        if (Clock::now() - start > patience) throw std::runtime_error("the flood did not arrive in time");
        std::this_thread::sleep_for(final_period);
        if (const auto now_newest = newest_row(); now_newest != newest) {
            newest = now_newest;
            moved = Clock::now();
        }
        if (!unstored && last_line) unstored = total - newest;
        if (!settled && newest >= total / 3) settled = resident_mib(driver.pid());
        if (newest >= total) {
            tavik_seconds = milliseconds_since(start) / 1000;
        } else if (last_line && Clock::now() - moved >= stalled_period) {
            moved = Clock::now();
            // Every message is in the history, or was counted as dropped.
            const auto now = stored(driver);
            if (now.received >= uint64_t(total) && now.history + int64_t(now.dropped) >= total)
                tavik_seconds = milliseconds_since(start) / 1000;
        }
        if (mib.size() < size_t(milliseconds_since(start) / 100)) mib.push_back(resident_mib(driver.pid()));
    }
    auto last = stored(driver);
    publishing.join();
    subscribing.join();
    if (subscriber_seconds == 0) throw std::runtime_error("mosquitto_sub did not receive the whole flood");
    mib.push_back(resident_mib(driver.pid()));

    return {.tavik_rate = static_cast<double>(last.history) / *tavik_seconds,
            .subscriber_rate = total / subscriber_seconds,
            .lines = std::ranges::count(test::must(read_file(home / "flood.txt")), '\n'),
            .last = last,
            .mib = mib,
            .settled_mib = settled.value_or(mib.front()),
            .behind_ms = (*tavik_seconds - subscriber_seconds) * 1000,
            // The dropped are never stored: what was left is the writer's queue.
            .unstored_at_last_line = std::max<int64_t>(unstored.value_or(0) - int64_t(last.dropped), 0)};
}

}  // namespace

std::vector<Figure> measure_mqtt(const Sizes& sizes) {
    // Both take each flood at once, so there is no order to take turns in: the rounds stand in for one run, which one
    // noisy moment could move. Each round has a program and a history of its own, so that no round writes into a
    // history that the ones before filled.
    Rounds rounds;
    std::vector<Flood> floods;
    for (int round = 0; round < sizes.rounds; ++round) {
        floods.push_back(flood_once(sizes));
        rounds.tavik.push_back(floods.back().tavik_rate);
        rounds.yardstick.push_back(floods.back().subscriber_rate);
    }
    const auto growth = [](const Flood& flood) { return std::ranges::max(flood.mib) - flood.settled_mib; };
    const auto& widest = *std::ranges::max_element(floods, {}, growth);
    // Flat: within a tenth and 4 MiB of what the program held after a third of the flood.
    const auto bound = [](const Flood& flood) { return flood.settled_mib * 1.1 + 4; };
    const auto over =
        std::ranges::count_if(floods, [&](const Flood& flood) { return std::ranges::max(flood.mib) > bound(flood); });
    std::string lines, stored_rows, dropped, behind, unstored;
    uint64_t all_dropped = 0;
    for (const auto& flood : floods) {
        const auto separator = lines.empty() ? "" : ", ";
        lines += fmt::format("{}{}", separator, flood.lines);
        stored_rows += fmt::format("{}{}", separator, flood.last.history);
        dropped += fmt::format("{}{}", separator, flood.last.dropped);
        behind += fmt::format("{}{:.0f}", separator, flood.behind_ms);
        unstored += fmt::format("{}{}", separator, flood.unstored_at_last_line);
        all_dropped += flood.last.dropped;
    }
    const auto total = sizes.mqtt_topics * sizes.mqtt_per_topic;
    Figure figure{
        .what = fmt::format("{} messages over {} topics from mosquitto_pub, into the cache with their history", total,
                            sizes.mqtt_topics),
        .unit = "messages/s",
        .goal = 1,
        .higher_is_better = true,
        .note = fmt::format(
            "mosquitto_sub beside Tavik in each of {} floods, into a file, then flushed; "
            "Tavik's rate of what it stored; "
            "mosquitto_sub wrote {} lines; Tavik stored {} history rows and dropped {}; its last row "
            "came {} ms after mosquitto_sub's last line, with {} rows still to store then, the dropped apart",
            floods.size(), lines, stored_rows, dropped, behind, unstored),
        .other_goals_met = all_dropped == 0};
    rounds.into(figure);
    return {figure,
            {.what = "The program's memory during the flood",
             .note = fmt::format("where it grew most: {:.1f} MiB before, {:.1f} MiB after a third of the flood, at "
                                 "most {:.1f} MiB later (bound {:.1f}), {:.1f} MiB at the end; {} of {} floods past "
                                 "their bound; {} messages dropped in all",
                                 widest.mib.front(), widest.settled_mib, std::ranges::max(widest.mib), bound(widest),
                                 widest.mib.back(), over, floods.size(), all_dropped),
             .verdict = over == 0}};
}

}  // namespace tavik::bench
