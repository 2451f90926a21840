/*
 * Drives the folder monitor through its command table, with a clock moved by hand and scripted
 * network and I/O figures. The fixture registers the commands and starts the monitor; a test then
 * fills folders in a temporary home, moves time on with `pass`, which also settles the scheduler,
 * and reads the outcome back through further commands. Two tests go past the commands and call the
 * directory walk and the evidence collector directly. Sizes are the lengths of sparse files, so
 * growth by gigabytes takes next to no disk.
 */
#include "sentry/sentry.h"

#include "base/text.h"
#include "sentry/directory_walk.h"
#include "sentry/evidence.h"
#include "support/command_harness.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace sentry;
using std::chrono::days;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr int64_t mebibyte = 1024 * 1024;

// Hands back whatever the test has put in its two fields. The id given to io_counters is ignored,
// so two ids would get the same counters.
struct ScriptedActivity final : platform::ProcessActivity {
    std::vector<platform::TcpConnection> tcp_connections() const override { return connections; }
    std::optional<platform::IoCounters> io_counters(uint32_t) const override { return counters; }

    std::vector<platform::TcpConnection> connections;
    std::optional<platform::IoCounters> counters;
};

struct Monitor : testing::Test, TestVault, CommandHarness {
    Monitor() {
        monitor.register_commands(table);
        monitor.start(scheduler);
    }
    // A destructor's body runs before the members are destroyed, so `serial` and `pool` stop while
    // the monitor and what it was given still exist.
    ~Monitor() {
        serial.stop();
        pool.stop();
    }

    // The clock moves first, since settling can only run what is due by then.
    void pass(Duration time) {
        clock.advance(time);
        scheduler.settle();
    }
    /// A folder with one sparse file of that size.
    fs::path fill(const fs::path& folder, int64_t size) {
        // resize_file sets the whole length, so a second call on the same folder replaces its size
        // and doesn't add to it.
        fs::resize_file(home.write(folder / "data", ""), size);
        return home / folder;
    }
    std::string watch(const fs::path& path) { return call("sentry_add_dir", {{"path", path.native()}})["id"]; }
    std::string watching(const fs::path& path) { return failure("sentry_add_dir", {{"path", path.native()}}); }
    Json history(const std::string& id) { return call("sentry_dir_history", {{"dirId", id}}); }

    // Members are built in this order, and the monitor comes last because it is given the settings
    // and the activity above it.
    Scheduler scheduler{clock, pool};
    desktop::InterfaceSettings settings{home.folders().app_data()};
    ScriptedActivity activity;
    Sentry monitor{vault->db, settings, activity, home.folders(), clock};
};

TEST_F(Monitor, RefusesToCountTheSameFilesTwice) {
    fill("tools/.agent/projects", 1);
    // The trailing slash here and the doubled one below are spellings of one folder, and the
    // refusals name it without them.
    watch(home / "tools/.agent/");
    EXPECT_THAT(watching(home / "tools//.agent"), HasSubstr("这个目录已在监视中（.agent）"));
    EXPECT_THAT(watching(home / "tools/.agent/projects"), HasSubstr("它已被「.agent」覆盖"));
    EXPECT_THAT(watching("/"), HasSubstr("它包含了已在监视的「.agent」"));
    EXPECT_THAT(watching(" "), HasSubstr("路径为空"));
    EXPECT_THAT(watching(home / "tools/.agent/projects/data"), HasSubstr("不是一个目录"));
    // None of these overlaps the watched folder: one differs in case, one is a mere prefix of its
    // name (`.age` of `.agent`), and a backslash is an ordinary character in a Linux file name.
    for (const char* other : {"tools/.Agent", "tools/.age", R"(tools\.agent)"})
        EXPECT_EQ(watching(fill(other, 1)), "(succeeded)");
}

TEST_F(Monitor, AWalkFollowsNoLinkAndKeepsToItsLimits) {
    // The tree holds four entries below its root: data (100 bytes), a, a/b and a/b/data (20
    // bytes). A limit of four entries thus still completes, while three stops short of the deeper
    // file.
    const auto root = fill("root", 100);
    fill("root/a/b", 20);
    const auto walk = [&](const fs::path& path, ScanLimits limits = {}) {
        const auto sample = measure_directory(path, clock, {}, limits);
        return fmt::format("{} {}B {} files {} skipped", enum_name(sample.status), sample.size_bytes, sample.file_count,
                           sample.skipped_count);
    };
    EXPECT_EQ(walk(root, {.entries = 4}), "complete 120B 2 files 0 skipped");
    EXPECT_EQ(walk(root, {.entries = 3}), "truncated 100B 1 files 0 skipped");
    EXPECT_EQ(walk(root, {.depth = 1}), "truncated 100B 1 files 1 skipped");
    EXPECT_EQ(walk(root, {.time = 0s}), "truncated 0B 0 files 0 skipped");

    // The link points back at its own parent, so following it would count the tree again. It adds
    // one to the skipped count and turns the status to partial, and a link given as the root
    // itself fails.
    fs::create_directory_symlink(root, root / "loop");
    EXPECT_EQ(walk(root), "partial 120B 2 files 1 skipped");
    EXPECT_EQ(walk(root / "loop"), "failed 0B 0 files 0 skipped");
    EXPECT_EQ(walk(root / "gone"), "failed 0B 0 files 0 skipped");
}

TEST_F(Monitor, SamplesHourlyUnlessSwitchedOffAndSurvivesAFailedRound) {
    const auto id = watch(fill("on", 1));
    const auto paused = watch(fill("paused", 1));
    EXPECT_EQ(call("sentry_set_dir_enabled", {{"id", paused}, {"enabled", false}}), true);
    pass(330s);
    EXPECT_EQ(history(id).size(), 1);

    // With its table renamed away, the next round can't store a sample. The trend of [1, 2] below
    // shows that this round left nothing behind and that the following one ran as usual.
    must(vault->db.execute_batch("ALTER TABLE sentry_dir_samples RENAME TO away"));
    pass(1h);
    must(vault->db.execute_batch("ALTER TABLE away RENAME TO sentry_dir_samples"));
    fill("on", 2);
    pass(1h);
    // The folder watched first comes last in the list, hence index 1.
    EXPECT_EQ(call("sentry_list_dirs")[1]["trend"], json("[1, 2]"));
    EXPECT_THAT(history(paused), IsEmpty());

    must(settings.set("sentryDirWatchEnabled", false));
    // Two samples exist by now, about two hours apart, and the older has passed ninety days when
    // the clock stops.
    pass(days(90));
    EXPECT_EQ(history(id).size(), 1) << "old samples go, and no new one is taken";
    // A scan asked for by command still takes a sample with the hourly rounds switched off.
    EXPECT_EQ(call("sentry_scan_now"), true);
    EXPECT_EQ(history(id).size(), 2);
    EXPECT_EQ(call("sentry_is_scanning"), false);

    EXPECT_EQ(call("sentry_remove_dir", {{"id", id}}), true);
    EXPECT_EQ(call("sentry_remove_dir", {{"id", id}}), false);
    EXPECT_THAT(history(id), IsEmpty());
}

TEST_F(Monitor, FindsWhatTripledAndGainedMuchInAWeek) {
    // One case meets both conditions: sharp triples and gains 200 MiB. Small grows 4.8 times but
    // gains 190 MiB, slow gains 1536 MiB but grows 2.5 times, and new starts from zero, which
    // gives no ratio.
    const std::tuple<const char*, int64_t, int64_t> growth[] = {
        {"sharp", 100, 300}, {"small", 50, 240}, {"slow", 1024, 2560}, {"new", 0, 900}};
    for (const auto& [name, before, after] : growth) watch(fill(name, before * mebibyte));
    call("sentry_scan_now");
    for (const auto& [name, before, after] : growth) fill(name, after * mebibyte);
    // One second short of a week after the first scan there is no finding; at exactly seven days
    // there is.
    pass(days(7) - 1s);
    EXPECT_THAT(call("sentry_findings"), IsEmpty());

    pass(1s);
    auto findings = call("sentry_findings");
    ASSERT_EQ(findings.size(), 1);
    EXPECT_EQ(findings[0]["label"], "sharp");
    EXPECT_EQ(findings[0]["deltaBytes"], 200 * mebibyte);

    auto snapshot = call("sentry_evidence", {{"redaction", "full"}});
    // The number is the folder's place in the list, index 3 plus one, and the finding carries the
    // same one, so the two can still be matched with the path hidden.
    EXPECT_EQ(snapshot["dirs"][3]["path"], "<目录 4>");
    EXPECT_EQ(snapshot["findings"][0]["path"], "<目录 4>");
    call("sentry_save_evidence", {{"path", (home / "evidence.json").native()}, {"snapshot", snapshot}});
    EXPECT_EQ(json(home.read("evidence.json")), snapshot);
    EXPECT_EQ(mode_of(home / "evidence.json"), 0600);
    EXPECT_THAT(failure("sentry_save_evidence", {{"path", (home / "no/folder").native()}, {"snapshot", snapshot}}),
                HasSubstr("INTERNAL: 写入失败"));
}

TEST(Evidence, HidesTheUsersNameWhereverTheHomeIs) {
    using enum RedactionLevel;
    // The home is matched by whole path components, so alice2 stays as it is, while a name under
    // /home is hidden even when that isn't the home given. The User and Path levels drop a
    // trailing slash and None keeps the path to the letter.
    const std::tuple<RedactionLevel, const char*, const char*> cases[] = {
        {User, "/srv/people/alice/.Agent/", "/srv/people/<user>/.Agent"},
        {User, "/srv/people/alice", "/srv/people/<user>"},
        {User, "/srv/people/alice2/x", "/srv/people/alice2/x"},
        {User, "/home/bob/.agent", "/home/<user>/.agent"},
        {Path, "/srv/people/alice/.agent/", "…/.agent"},
        {None, "/srv/people/alice/.agent/", "/srv/people/alice/.agent/"},
    };
    for (const auto& [level, path, shown] : cases) {
        const WatchedDir dirs[] = {{.display_path = path}};
        const auto evidence = collect_evidence(dirs, level, "/srv/people/alice", 0).dirs.at(0);
        EXPECT_EQ(evidence.path, shown);
        EXPECT_EQ(evidence.scan_status, "never");
    }
}

TEST_F(Monitor, ProposesTheMostPromisingUnwatchedFoldersFirst) {
    // Folder ages are judged against real modification times on disk, so the clock has to start at
    // the real time.
    clock.set_unix_seconds(SystemClock().unix_seconds());
    for (const std::string folder : {".fresh", ".old", "visible", ".config/watched"}) {
        // `my-projects` is a plain file whose name merely contains the word, and it doesn't make
        // its folder a payload as the `Projects` folder below does.
        for (const char* file : {"/a", "/b", "/my-projects"}) home.write(folder + file, "");
    }
    // Set after the files are written, because creating a file in a folder renews the folder's
    // modification time.
    fs::last_write_time(home / ".old", fs::file_time_type::clock::now() - days(91));
    fill(".config/agent/Projects", 1);
    fs::create_directory_symlink(home / ".fresh", home / ".link");
    watch(home / ".config/watched");
    watch(home / ".local");

    std::vector<std::string> proposed;
    for (const auto& candidate : must(from_json<std::vector<DirCandidate>>(call("sentry_discover")))) {
        proposed.push_back(fmt::format("{} {}", candidate.label, enum_name(candidate.reason)));
    }
    EXPECT_THAT(proposed, ElementsAre("agent payload", ".fresh active", ".old stale"));
}

TEST_F(Monitor, SummarisesPublicConnectionsAndTrafficSinceTheLastLook) {
    activity.connections = {{1, {10, 0, 0, 1}, 80}, {1, {100, 100, 0, 1}, 80}, {1, {172, 20, 0, 1}, 80}, {1, {}, 0}};
    // The division by two gives ports 1 to 12, two times each, so 24 connections make 12 distinct
    // ones. The count says 12, though the address list ends at port 10.
    for (uint16_t i = 0; i < 24; ++i) activity.connections.push_back({2, {172, 32, 0, 1}, uint16_t(1 + i / 2)});
    activity.counters = {.started_at = 7, .read_bytes = 100, .write_bytes = 10};
    auto first = call("sentry_net_summary");
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0]["publicConnections"], 12);
    EXPECT_EQ(first[0]["remoteAddrs"].back(), "172.32.0.1:10");
    EXPECT_EQ(first[0]["ioDelta"], nullptr);

    // The first look had nothing to compare with; this one subtracts it: 510 - 10 = 500 bytes
    // written in 3000 ms.
    pass(3s);
    activity.counters->write_bytes = 510;
    EXPECT_EQ(call("sentry_net_summary")[0]["ioDelta"],
              json(R"({"readBytes": 0, "writeBytes": 500, "otherBytes": 0, "elapsedMs": 3000})"));
    activity.counters->started_at = 8;
    EXPECT_EQ(call("sentry_net_summary")[0]["ioDelta"], nullptr) << "another process has the id now";
}

}  // namespace
}  // namespace tavik::test
