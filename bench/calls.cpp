// A quiet call through bridge, gate, masking and audit row: in an empty vault, in a full one, and under load.

#include <thread>

#include "bench.h"
#include "platform/keyring.h"
#include "store/audit.h"
#include "store/open_database.h"
#include "support/driver.h"
#include "support/mcp_client.h"
#include "support/results.h"

namespace tavik::bench {
namespace {

constexpr std::string_view quiet_tool = "get_credential_meta";
constexpr int warm_up_calls = 5;
constexpr int filling_threads = 8;
/// Tavik asks a person who is looking for 20 seconds before it gives up; the waiting calls must outlast the run.
constexpr double approval_patience_ms = 20'000;

const Json quiet_args = {{"name", "bench"}};

/// The text of a failed call, or nothing.
std::optional<std::string> failure_of(const Json& answer) {
    if (answer.contains("error")) return dump_json(answer["error"]);
    if (!answer["result"].value("isError", false)) return std::nullopt;
    return dump_json(answer["result"]["content"]);
}

/// The median of one call after another, each answered before the next goes out.
double call_median(StdioPeer& peer, std::string_view tool, const Json& args, int calls) {
    for (int round = 0; round < warm_up_calls; ++round)
        peer.request("tools/call", {{"name", tool}, {"arguments", args}});
    std::vector<double> times;
    for (int round = 0; round < calls; ++round) {
        const auto start = Clock::now();
        const auto result = peer.request("tools/call", {{"name", tool}, {"arguments", args}});
        times.push_back(milliseconds_since(start));
        if (result.value("isError", false)) throw std::runtime_error(fmt::format("{}: {}", tool, dump_json(result)));
    }
    return median(times);
}

double tavik_call_median(const TempHome& home, int calls) {
    StdioPeer bridge(bridge_in(home));
    bridge.greet();
    return call_median(bridge, quiet_tool, quiet_args, calls);
}

double reference_call_median(const TempHome& home, int calls) {
    StdioPeer reference(reference_server(home.write("shown/readme.txt", "shown").parent_path()));
    reference.greet();
    return call_median(reference, "list_allowed_directories", Json::object(), calls);
}

/// The bare engine with the same build, key and journal as Tavik's database.
double bare_commit_median(const TempHome& home, int commits) {
    const auto output = test::must(run_process(
        {.program = yardstick_path("bench-sqlcipher-commit"), .args = {home / "bare.db", std::to_string(commits)}},
        {.timeout = 300s}));
    if (!output.status.success()) throw std::runtime_error("bench-sqlcipher-commit: " + output.err);
    return std::stod(output.out);
}

std::unique_ptr<store::Database> open_vault_database(const TempHome& home) {
    const auto keyring = test::json(test::must(read_file(home / "test-keyring.json")));
    const Secret key(keyring.at(fmt::format("{}/db-key", platform::keyring_service)).get<std::string>());
    return test::must(store::Database::open(store::database_file(home.folders().app_data()), key));
}

void add_credentials(const test::Driver& driver, int count) {
    in_parallel(filling_threads, [&](int part) {
        for (int index = part; index < count; index += filling_threads) {
            driver.add_credential(fmt::format("filler_{:05}", index), "http_api", fmt::format("value-{}", index));
        }
    });
}

/// Rows like those a day of agents leaves behind, written while the program is not running.
void add_audit_rows(const TempHome& home, int count) {
    const auto db = open_vault_database(home);
    const SystemClock clock;
    store::AuditWriter writer(*db, clock);
    test::must(db->transaction([&]() -> Status {
        for (int index = 0; index < count; ++index) {
            TRY(writer.insert_audit_log({.capability_name = "http_request",
                                         .credential_names = {fmt::format("filler_{:05}", index % 10'000)},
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
    double early_mib = 0;
    double late_mib = 0;
};

/// Each client is a bridge of its own with every call of its share in flight as far as it allows.
Load run_load(const test::Driver& driver, const TempHome& home, const Sizes& sizes) {
    std::atomic<int> failures = 0;
    std::mutex mutex;
    std::string first_failure;
    std::atomic<int> answered = 0;
    std::atomic<double> early_mib = 0;
    const int share = sizes.load_calls / sizes.load_clients;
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
            if (const auto failure = failure_of(bridge.receive())) {
                std::lock_guard lock(mutex);
                if (failures++ == 0) first_failure = *failure;
            }
            // The memory after a quarter of the calls, when every cache has filled.
            if (++answered == sizes.load_calls / 4) early_mib = resident_mib(driver.pid());
        }
    });
    return {.failures = failures,
            .first_failure = first_failure,
            .seconds = milliseconds_since(start) / 1000,
            .early_mib = early_mib,
            .late_mib = resident_mib(driver.pid())};
}

Figure measure_load(const Sizes& sizes) {
    const TempHome home;
    Load load;
    {
        const test::Driver driver(home);
        driver.add_credential("bench", "http_api", "bench-value");
        load = run_load(driver, home, sizes);
    }
    const int calls = sizes.load_calls / sizes.load_clients * sizes.load_clients;
    const auto rows = audit_rows_of(home, quiet_tool);
    // Growth beyond a tenth, and beyond what the allocator keeps at hand, would be a leak.
    const bool flat = load.late_mib <= load.early_mib * 1.1 + 4;
    return {.what = fmt::format("{} calls from {} clients on loopback", calls, sizes.load_clients),
            .unit = "rows",
            .tavik = static_cast<double>(rows),
            .yardstick = static_cast<double>(calls),
            .goal = 1,
            .note = fmt::format("{} errors, {} audit rows, {:.0f} calls/s, program memory {:.1f} → {:.1f} MiB{}",
                                load.failures, rows, calls / load.seconds, load.early_mib, load.late_mib,
                                load.failures ? "; the first error: " + load.first_failure : ""),
            .verdict = load.failures == 0 && rows == calls && flat};
}

}  // namespace

std::vector<Figure> measure_calls(const Sizes& sizes) {
    const TempHome home;
    std::optional<test::Driver> driver(std::in_place, home);
    driver->add_credential("bench", "http_api", "bench-value");
    driver->add_credential("api", "http_api", "approval-value");

    const auto empty = tavik_call_median(home, sizes.calls);
    const auto reference = reference_call_median(home, sizes.calls);
    const auto commit = bare_commit_median(home, sizes.calls);

    add_credentials(*driver, sizes.credentials);
    driver.reset();
    add_audit_rows(home, sizes.audit_rows);
    driver.emplace(home);

    const test::McpClient client(home);
    std::vector<test::PendingCall> waiting;
    for (int index = 0; index < sizes.waiting_approvals; ++index) {
        waiting.push_back(client.begin_call(
            "http_request", {{"credential_name", "api"}, {"method", "POST"}, {"url", "http://93.184.216.34/wait"}}));
        driver->await_opened("approval-");
    }
    const auto start = Clock::now();
    const auto full = tavik_call_median(home, sizes.calls);
    if (milliseconds_since(start) > approval_patience_ms) throw std::runtime_error("the approvals timed out midway");
    waiting.clear();
    driver.reset();

    return {
        {.what = "A quiet call through bridge, gate, masking and audit row (median)",
         .unit = "ms",
         .tavik = empty,
         .yardstick = reference + commit,
         .goal = 2,
         .note = fmt::format("yardstick: no-op call {:.3f} ms + bare SQLCipher commit {:.3f} ms", reference, commit)},
        {.what = fmt::format("The same with {} credentials, {} audit rows and {} waiting approvals", sizes.credentials,
                             sizes.audit_rows, sizes.waiting_approvals),
         .unit = "ms",
         .tavik = full,
         .yardstick = empty,
         .goal = 1.5,
         .note = "yardstick: the empty vault's"},
        measure_load(sizes),
    };
}

}  // namespace tavik::bench
