/*
 * Covers how accesses and refusals by programs are counted, stored and turned into warnings.
 * Senders put events into a bounded channel, a consumer thread takes them out, and the log adds
 * them up in the database and signals the page. The aggregator is tested by itself with made-up
 * times, so no test has to wait for a minute to pass. Counts are exact throughout, because lost or
 * doubled events are what these tests look for.
 */
#include "folder_lock/access_audit.h"

#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace folder_lock;
using namespace std::chrono_literals;

// A read by grep in folder f1 unless told otherwise, so that a test names only what matters to it.
AccessEvent read_of(std::string path, std::string exe = "/usr/bin/grep", AccessKind kind = AccessKind::Read) {
    return {.folder_id = "f1", .exe = std::move(exe), .path = std::move(path), .pid = 7, .kind = kind};
}

class Audit : public ::testing::Test {
protected:
    Audit() {
        sent_listening = events.emitted.connect([this](const Event& event) {
            // Signals may arrive on the consumer's thread while the test's own thread also uses
            // the log, hence the lock around both vectors.
            const std::lock_guard lock(mutex);
            heard.push_back(event);
        });
        notice_listening = log.noticed.connect([this](const desktop::NoticeInput& notice) {
            const std::lock_guard lock(mutex);
            notices.push_back(notice);
        });
    }

    int64_t total_opens() {
        // SUM over no rows is NULL, which COALESCE turns into 0; -1 would mean that the query gave
        // no row whatsoever.
        return must(test.vault->db.query_one<int64_t>("SELECT COALESCE(SUM(open_count), 0) FROM folder_lock_accesses"))
            .value_or(-1);
    }

    TestVault test;
    Events events;
    AccessAuditLog log{test.vault->db, events};
    BaitFiles bait;
    std::mutex mutex;
    std::vector<Event> heard;
    std::vector<desktop::NoticeInput> notices;
    // The connections come last and so are destroyed first, while the mutex and vectors that their
    // handlers use still exist.
    Connection notice_listening;
    Connection sent_listening;
};

TEST_F(Audit, RowsAddUpAcrossBatchesOnePerProgramFileAndKind) {
    log.record_access_rows({{"f1", "/usr/bin/cat", "/a.txt", AccessKind::Read, 10, 2},
                            {"f1", "/usr/bin/cat", "/a.txt", AccessKind::Clipboard, 0, 1}});
    // The first row repeats the folder, program, file and kind of the earlier batch, so it joins
    // that row: 2 + 3 = 5 opens, with the pid of the later batch, 11. The clipboard row differs in
    // kind and stays separate.
    log.record_access_rows(
        {{"f1", "/usr/bin/cat", "/a.txt", AccessKind::Read, 11, 3}, {"f2", "", "/b.txt", AccessKind::Write, 12, 1}});
    // Written past the log to plant source texts that it does not write itself. Both the capitals
    // of OPEN and the unknown peek must read back as a plain open instead of failing the list.
    must(
        test.vault->db.execute("INSERT INTO folder_lock_accesses (folder_id, exe, path, source) "
                               "VALUES ('f2', '/x', '/old', 'OPEN'), ('f2', '/x', '/odd', 'peek')"));

    const auto rows = must(log.accesses("f1", std::nullopt));
    ASSERT_EQ(rows.size(), 2u);
    std::map<AccessKind, std::pair<int64_t, int64_t>> by_kind;
    for (const auto& row : rows) by_kind[row.source] = {row.open_count, row.pid};
    EXPECT_EQ(by_kind[AccessKind::Read], std::make_pair(int64_t{5}, int64_t{11}));
    EXPECT_EQ(by_kind[AccessKind::Clipboard], std::make_pair(int64_t{1}, int64_t{0}));

    const auto others = must(log.accesses("f2", std::nullopt));
    ASSERT_EQ(others.size(), 3u);
    for (const auto& row : others) {
        if (row.exe == "/x") {
            EXPECT_EQ(row.source, AccessKind::Open) << row.path;
        }
    }
    EXPECT_EQ(must(log.accesses(std::nullopt, 2)).size(), 2u);
    // Clearing answers the number of rows removed: three for f2, then the two of f1 that remain
    // when no folder is named.
    EXPECT_EQ(must(log.clear_accesses("f2")), 3);
    EXPECT_EQ(must(log.clear_accesses(std::nullopt)), 2);
}

TEST_F(Audit, ThePageHearsOfTheFirstTenthAndEveryHundredthRefusal) {
    // The path and pid change with each hit, yet folder and program stay the same, so all 200
    // refusals add up in one row.
    for (int hit = 0; hit < 200; ++hit) {
        log.record_denial({.folder_id = "f1",
                           .exe = "/usr/bin/curl",
                           .path = fmt::format("/k{}", hit),
                           .reason = "「curl」不在白名单中",
                           .pid = 40 + hit});
    }
    log.record_denial({.folder_id = "f2", .exe = "/usr/bin/curl", .path = "/k", .reason = "r", .pid = 1});
    std::vector<int64_t> counts;
    for (const auto& event : heard) {
        EXPECT_EQ(event.name, denied_event);
        counts.push_back(*as_int(event.payload["hitCount"]));
    }
    // Hits 1, 10, 100 and 200 are announced and the others only counted. The last 1 belongs to f2,
    // which has a count of its own.
    EXPECT_EQ(counts, (std::vector<int64_t>{1, 10, 100, 200, 1}));
    EXPECT_EQ(dump_json(heard.front().payload),
              R"({"folderId":"f1","exe":"/usr/bin/curl","path":"/k0","reason":"「curl」不在白名单中","hitCount":1})");

    const auto rows = must(log.denials("f1", std::nullopt));
    // The row keeps the latest path and pid: the last hit is number 199, and 40 + 199 = 239.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::tie(rows[0].hit_count, rows[0].path, rows[0].pid),
              std::make_tuple(int64_t{200}, std::string("/k199"), int64_t{239}));
    EXPECT_EQ(must(log.clear_denials(std::nullopt)), 2);
}

TEST_F(Audit, ABurstWarnsOncePerKindAndMinute) {
    AccessAggregator aggregator(bait);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::optional<AccessBurst>> bursts;
    for (int file = 0; file < 21; ++file)
        bursts.push_back(aggregator.observe(read_of(fmt::format("/f{}", file)), start));
    EXPECT_EQ(std::ranges::count_if(bursts, [](const auto& burst) { return burst.has_value(); }), 1);
    // Index 19 is the twentieth file, where the threshold is met; the twenty-first brings no
    // second warning. The samples are the first three paths seen.
    ASSERT_TRUE(bursts[19]);
    EXPECT_EQ(dump_record(*bursts[19]),
              R"({"exe":"/usr/bin/grep","count":20,"samples":["/f0","/f1","/f2"],"kind":"bulk"})");

    // Writes, and indexers' reads, are not looked at; a new minute starts afresh.
    for (int file = 0; file < 30; ++file) {
        EXPECT_FALSE(aggregator.observe(read_of(fmt::format("/w{}", file), "/usr/bin/grep", AccessKind::Write), start));
        EXPECT_FALSE(aggregator.observe(read_of(fmt::format("/i{}", file), "/usr/libexec/tracker-miner-fs-3"), start));
    }
    // One second past the minute, so the counts and the warning already given no longer apply.
    const auto later = start + 61s;
    for (int object = 0; object < 7; ++object) {
        EXPECT_FALSE(aggregator.observe(read_of(fmt::format("/repo/.git/objects/ab/{}", object)), later));
    }
    // The eighth git object is enough, far fewer than the 20 that ordinary files need.
    const auto git = aggregator.observe(read_of("/repo/.git/objects/ab/7"), later);
    ASSERT_TRUE(git);
    EXPECT_EQ(std::tie(git->kind, git->count), std::make_tuple(BurstKind::GitObjects, uint64_t{8}));
    for (int file = 0; file < 20; ++file) {
        EXPECT_FALSE(aggregator.observe(read_of(fmt::format("/g{}", file)), later)) << "git silences bulk";
    }

    bait.set("f1", {"/.aws/credentials"});
    // A single read of a bait file warns at once. The bait was set with a leading slash and is
    // read without one, so both spellings must match.
    const auto canary = aggregator.observe(read_of(".aws/credentials", "/usr/bin/cat"), later);
    ASSERT_TRUE(canary);
    EXPECT_EQ(canary->kind, BurstKind::Canary);
    // The same file again within the same minute, now with the slash: already warned about, so
    // nothing comes back.
    EXPECT_FALSE(aggregator.observe(read_of("/.aws/credentials", "/usr/bin/cat"), later));

    // A recorded burst goes out twice, as a desktop notice and as an event for the page. The
    // notice's key carries the program's path.
    log.record_burst(*canary);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "诱饵文件被读取");
    EXPECT_EQ(notices[0].key, "burst:/usr/bin/cat");
    EXPECT_EQ(heard.back().name, access_burst_event);
}

TEST_F(Audit, AQueueThatTheRecorderDoesNotDrainDropsWhatGoesPastItsBoundAndCountsIt) {
    // Nothing receives, as while the recording thread waits on a slow database.
    AuditChannel channel;
    const size_t flood = audit_queue_capacity + 1000;
    // Sending never waits for room. What goes beyond the capacity is dropped and counted, which
    // here is exactly the extra 1000.
    for (size_t open = 0; open < flood; ++open) channel.send(read_of(fmt::format("/flood/{}", open)));
    EXPECT_EQ(channel.dropped(), 1000u);

    size_t received = 0;
    // With a timeout of 0 ms, an empty queue answers with something other than a message, and that
    // ends the loop.
    for (; std::holds_alternative<AuditMessage>(channel.receive(0ms)); ++received) {
    }
    EXPECT_EQ(received, audit_queue_capacity);
    // Room again once the recorder took what waited.
    channel.send(read_of("/after"));
    EXPECT_TRUE(std::holds_alternative<AuditMessage>(channel.receive(0ms)));
    // The count is a running total: draining the queue makes room but does not reset it.
    EXPECT_EQ(channel.dropped(), 1000u);
}

TEST_F(Audit, NothingSentBeforeTheStopIsLost) {
    AuditChannel channel;
    AccessAuditConsumer consumer(channel, log, bait);
    consumer.start();
    EXPECT_TRUE(consumer.running());
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 4; ++sender) {
        senders.emplace_back([&, sender] {
            for (int open = 0; open < 2500; ++open) {
                // Four senders of 2500 opens make 10,000. The remainder by 500 gives each sender
                // 500 paths, opened five times each, so 4 × 500 = 2000 rows remain.
                channel.send(read_of(fmt::format("/s{}/{}", sender, open % 500), "/usr/bin/tar", AccessKind::Metadata));
            }
            channel.send(DenialEvent{.folder_id = "f1", .exe = fmt::format("/bin/x{}", sender), .reason = "r"});
        });
    }
    // The senders must finish before the stop, since only what was sent before it is promised to
    // be recorded.
    for (auto& sender : senders) sender.join();
    consumer.stop();

    EXPECT_EQ(total_opens(), 10000);
    // The limit is given because it has to exceed the 2000 rows expected.
    EXPECT_EQ(must(log.accesses("f1", 5000)).size(), 2000u);
    EXPECT_EQ(must(log.denials("f1", std::nullopt)).size(), 4u);
    // After the stop nobody receives any more, so a late event is counted as dropped instead of
    // waiting in the queue.
    channel.send(read_of("/late"));
    EXPECT_EQ(channel.dropped(), 1u);
}

}  // namespace
}  // namespace tavik::test
