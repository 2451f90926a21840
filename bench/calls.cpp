// A quiet call through bridge, gate, masking and audit row: in an empty vault, in a full one, and under load.

#include <thread>

#include "base/encoding.h"
#include "base/text.h"
#include "bench.h"
#include "platform/keyring.h"
#include "store/audit.h"
#include "store/open_database.h"
#include "support/driver.h"
#include "support/mcp_client.h"
#include "support/results.h"
#include "support/virtual_screen.h"
#include "vault/credentials.h"

namespace tavik::bench {
namespace {

constexpr std::string_view quiet_tool = "get_credential_meta";
constexpr int warm_up_calls = 20;
/// Tavik asks a person who is looking for 20 seconds before it gives up; the first waiting call must outlast the run.
constexpr double approval_patience_ms = 20'000;

const Json quiet_args = {{"name", "bench"}};

/// The text of a failed call, or nothing.
std::optional<std::string> failure_of(const Json& answer) {
    if (answer.contains("error")) return dump_json(answer["error"]);
    if (!answer["result"].value("isError", false)) return std::nullopt;
    return dump_json(answer["result"]["content"]);
}

/// One call, answered before the next goes out.
double timed_call(StdioPeer& peer, std::string_view tool, const Json& args) {
    const auto start = Clock::now();
    const auto result = peer.request("tools/call", {{"name", tool}, {"arguments", args}});
    const auto taken = milliseconds_since(start);
    if (result.value("isError", false)) throw std::runtime_error(fmt::format("{}: {}", tool, dump_json(result)));
    return taken;
}

/// The bare engine with the same build, key and journal as Tavik's database, one commit at a time.
class BareCommits {
public:
    explicit BareCommits(const fs::path& file)
        : child_(
              test::must(ChildProcess::start({.program = yardstick_path("bench-sqlcipher-commit"), .args = {file}}))) {}
    ~BareCommits() {
        child_.close_input();
        child_.wait(10s);
    }

    /// The time that one commit took, as the engine's caller sees it.
    double commit() {
        test::must(child_.write("\n"));
        const auto line = test::must(child_.output().read_line(60s));
        if (!line) throw std::runtime_error("bench-sqlcipher-commit failed");
        return std::stod(*line);
    }

private:
    ChildProcess child_;
};

Json test_keyring(const TempHome& home) {
    return test::json(test::must(read_file(home / "test-keyring.json")));
}

Secret keyring_entry(const Json& keyring, std::string_view entry) {
    return Secret(keyring.at(fmt::format("{}/{}", platform::keyring_service, entry)).get<std::string>());
}

std::unique_ptr<store::Database> open_vault_database(const TempHome& home) {
    const auto key = keyring_entry(test_keyring(home), "db-key");
    return test::must(store::Database::open(store::database_file(home.folders().app_data()), key));
}

/// Credentials, and rows like those a day of agents leaves behind, written straight into the store while the program
/// is not running: a million tool calls would take far longer than the rest of the run.
void fill_vault(const TempHome& home, const Sizes& sizes) {
    const auto db = open_vault_database(home);
    // Only this connection's: a cache that holds the whole audit index spares the filling most of its reads.
    test::must(db->execute_batch("PRAGMA cache_size = -524288"));
    const SystemClock clock;
    const auto master_key = keyring_entry(test_keyring(home), "master-key");
    const vault::EncryptionService encryption({.key = Secret(test::must(base64_decode(master_key.expose())))});
    vault::PasswordHistory history(*db, encryption, clock);
    vault::Credentials credentials(*db, encryption, history, clock);
    store::AuditWriter writer(*db, clock);
    const auto key = encryption.vault_key();
    test::must(db->transaction([&]() -> Status {
        for (int index = 0; index < sizes.credentials; ++index) {
            TRY(credentials.create(key, {.name = fmt::format("filler_{:05}", index),
                                         .kind = vault::CredentialKind::HttpApi,
                                         .value = Secret(fmt::format("value-{}", index))}));
        }
        for (int index = 0; index < sizes.audit_rows; ++index) {
            TRY(writer.insert_audit_log({.capability_name = "http_request",
                                         .credential_names = {fmt::format("filler_{:05}", index % sizes.credentials)},
                                         .caller = "bench",
                                         .caller_ip = store::local_caller_ip,
                                         .input_summary = Json{{"method", "GET"}, {"url", "https://api.example/"}},
                                         .response_summary = "200 OK",
                                         .duration_ms = index % 500}));
        }
        return {};
    }));
}

int64_t audit_rows_of(const TempHome& home, std::string_view tool) {
    const auto db = open_vault_database(home);
    return test::must(db->query_one<int64_t>("SELECT count(*) FROM vault_audit_logs WHERE capability_name = ?1",
                                             {std::string(tool)}))
        .value_or(0);
}

struct Load {
    int failures = 0;
    std::string first_failure;
    double seconds = 0;
    /// The program's resident memory after each tenth of the calls, and at the end.
    std::vector<double> mib;
};

/// Each client is a bridge of its own with every call of its share in flight as far as it allows.
Load run_load(const test::Driver& driver, const TempHome& home, const Sizes& sizes) {
    Load load;
    std::mutex mutex;
    std::atomic<int> answered = 0;
    const int share = sizes.load_calls / sizes.load_clients;
    const int tenth = std::max(1, share * sizes.load_clients / 10);
    const auto start = Clock::now();
    in_parallel(sizes.load_clients, [&](int) {
        StdioPeer bridge(bridge_in(home));
        bridge.greet();
        std::jthread sender([&] {
            for (int call = 0; call < share; ++call) {
                bridge.send("tools/call", {{"name", quiet_tool}, {"arguments", quiet_args}}, 1000 + call);
            }
        });
        for (int call = 0; call < share; ++call) {
            const auto failure = failure_of(bridge.receive());
            const bool sample = ++answered % tenth == 0;
            if (!failure && !sample) continue;
            std::lock_guard lock(mutex);
            if (failure && load.failures++ == 0) load.first_failure = *failure;
            if (sample) load.mib.push_back(resident_mib(driver.pid()));
        }
    });
    load.seconds = milliseconds_since(start) / 1000;
    load.mib.push_back(resident_mib(driver.pid()));
    return load;
}

}  // namespace

std::vector<Figure> measure_load(const Sizes& sizes) {
    const TempHome home;
    Load load;
    // With the main window on screen: its health watch must tell a busy program from a dead page.
    const test::VirtualScreen screen(home);
    bool reloaded = false;
    {
        const test::Driver driver(home, {"--windows"}, screen.environment());
        if (driver.request({{"eval", "document.title"}}) != "Tavik") throw std::runtime_error("the page did not load");
        driver.add_credential("bench", "http_api", "bench-value");
        load = run_load(driver, home, sizes);
        reloaded = contains(driver.logs(), "自动重载");
    }
    const int calls = sizes.load_calls / sizes.load_clients * sizes.load_clients;
    const auto rows = audit_rows_of(home, quiet_tool);
    // From the third tenth of the calls on, every cache has filled: growth beyond a tenth, and beyond what the
    // allocator keeps at hand, would be a leak.
    const auto settled_at = std::min<size_t>(2, load.mib.size() - 1);
    const auto settled = load.mib[settled_at];
    const auto highest = *std::max_element(load.mib.begin() + static_cast<ptrdiff_t>(settled_at), load.mib.end());
    const bool flat = highest <= settled * 1.1 + 4;
    return {{.what = fmt::format("{} calls from {} clients on loopback", calls, sizes.load_clients),
             .unit = "rows",
             .tavik = static_cast<double>(rows),
             .yardstick = static_cast<double>(calls),
             .goal = 1,
             .note = fmt::format("{} errors, {} audit rows, {:.0f} calls/s, program memory {:.1f} MiB after 30% of the "
                                 "calls, at most {:.1f} MiB later, {:.1f} MiB at the end; the main window's page {}{}",
                                 load.failures, rows, calls / load.seconds, settled, highest, load.mib.back(),
                                 reloaded ? "was reloaded" : "was kept",
                                 load.failures ? "; the first error: " + load.first_failure : ""),
             .verdict = load.failures == 0 && rows == calls && flat && !reloaded}};
}

std::vector<Figure> measure_calls(const Sizes& sizes) {
    const TempHome empty_home;
    const TempHome full_home;
    for (const auto* home : {&empty_home, &full_home}) {
        const test::Driver driver(*home);
        driver.add_credential("bench", "http_api", "bench-value");
        driver.add_credential("api", "http_api", "approval-value");
    }
    const auto filling = Clock::now();
    fill_vault(full_home, sizes);
    const auto filling_seconds = milliseconds_since(filling) / 1000;
    const test::Driver empty(empty_home);
    const test::Driver full(full_home);
    if (const auto listed = full.call("vault_list_credentials").size(); listed != size_t(sizes.credentials) + 2)
        throw std::runtime_error(fmt::format("the program sees {} credentials", listed));

    const test::McpClient client(full_home);
    std::vector<test::PendingCall> waiting;
    const auto first_approval = Clock::now();
    for (int index = 0; index < sizes.waiting_approvals; ++index) {
        waiting.push_back(client.begin_call(
            "http_request", {{"credential_name", "api"}, {"method", "POST"}, {"url", "http://93.184.216.34/wait"}}));
        full.await_opened("approval-");
    }

    StdioPeer empty_bridge(bridge_in(empty_home));
    StdioPeer full_bridge(bridge_in(full_home));
    StdioPeer reference(reference_server(empty_home.write("shown/readme.txt", "shown").parent_path()));
    for (auto* peer : {&empty_bridge, &full_bridge, &reference}) peer->greet();
    BareCommits bare(empty_home / "bare.db");

    // Round by round, so that whatever else the machine does weighs on each figure alike.
    std::vector<double> empty_ms, full_ms, reference_ms, commit_ms;
    for (int round = -warm_up_calls; round < sizes.calls; ++round) {
        const auto times = std::array{timed_call(empty_bridge, quiet_tool, quiet_args),
                                      timed_call(full_bridge, quiet_tool, quiet_args),
                                      timed_call(reference, "list_allowed_directories", Json::object()), bare.commit()};
        if (round < 0) continue;
        empty_ms.push_back(times[0]);
        full_ms.push_back(times[1]);
        reference_ms.push_back(times[2]);
        commit_ms.push_back(times[3]);
    }
    if (milliseconds_since(first_approval) > approval_patience_ms)
        throw std::runtime_error("the approvals timed out midway");

    const auto empty_median = median(empty_ms);
    const auto reference_median = median(reference_ms);
    const auto commit_median = median(commit_ms);
    return {
        {.what = "A quiet call through bridge, gate, masking and audit row (median)",
         .unit = "ms",
         .tavik = empty_median,
         .yardstick = reference_median + commit_median,
         .goal = 2,
         .note = fmt::format("yardstick: no-op call {:.3f} ms + bare SQLCipher commit {:.3f} ms", reference_median,
                             commit_median)},
        {.what = fmt::format("The same with {} credentials, {} audit rows and {} waiting approvals", sizes.credentials,
                             sizes.audit_rows, sizes.waiting_approvals),
         .unit = "ms",
         .tavik = median(full_ms),
         .yardstick = empty_median,
         .goal = 1.5,
         .note = fmt::format("yardstick: the empty vault's; the vault was filled in {:.0f} s", filling_seconds)},
    };
}

}  // namespace tavik::bench
