/*
 * Gives the benchmarks their common tools: payload files, child processes, timing, memory readings
 * and a JSON-RPC client that talks to a server over its standard streams. A comparison collects
 * one pair of values per round through Rounds::add, and Rounds::into then reduces the pairs to one
 * figure. A StdioPeer starts its server on construction, is greeted once, and then takes one
 * request at a time. Failures surface as exceptions, so a broken run ends without a figure.
 */
#include <fcntl.h>

#include <fstream>
#include <numeric>

#include "base/random.h"
#include "bench.h"
#include "support/driver.h"
#include "support/results.h"

namespace tavik::bench {
namespace {

// Bounds the wait for a single line, not for a whole request: each notification that arrives first
// starts the wait anew.
constexpr auto patience = 120s;
constexpr size_t block_bytes = 1 << 20;

Json initialize_params() {
    return {{"protocolVersion", "2025-06-18"},
            {"capabilities", Json::object()},
            {"clientInfo", {{"name", "tavik-bench"}, {"version", "1"}}}};
}

}  // namespace

// Random content keeps compression or sparse storage from making a transfer look faster. The name
// may contain folders, which are created.
fs::path random_file(const TempHome& home, uint64_t size, const fs::path& name) {
    const auto path = home / name;
    fs::create_directories(path.parent_path());
    const auto file = test::must(open_file(path, O_WRONLY | O_CREAT | O_TRUNC));
    // The last block is cut to what remains: 2.5 MiB is written as 1, 1 and 0.5 MiB, and a size of
    // 0 leaves an empty file.
    for (uint64_t written = 0; written < size; written += block_bytes) {
        test::must(write_all(file, random_bytes(std::min<uint64_t>(block_bytes, size - written))));
    }
    // Flushed here so that writing the payload back to the disk doesn't run on into a timed part.
    if (fsync(file.get()) != 0) throw std::runtime_error("fsync failed");
    return path;
}

void shell(const std::string& command) {
    const auto output = test::must(run_process({.program = "/bin/sh", .args = {"-c", command}}, {.timeout = 3600s}));
    if (!output.status.success()) throw std::runtime_error(fmt::format("{}: {}", command, output.err));
}

std::string quoted(const fs::path& path) {
    return "'" + path.native() + "'";
}

// An exception from the work passes through, so a failed run yields no time.
double seconds_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return milliseconds_since(start) / 1000;
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, since Rounds pairs its two lists by index and their order must survive. An
// even count averages the middle two: 4, 1, 3, 2 gives 2.5. No values give 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Swaps who goes first from round to round, so that warm caches or a machine slowing down don't
// favour one side throughout.
void in_turn(int round, const std::function<void()>& ours, const std::function<void()>& theirs) {
    if (round % 2 == 0) {
        ours();
        theirs();
    } else {
        theirs();
        ours();
    }
}

// Both values land at the same index whichever side ran first. If one side throws after the other
// has been stored, the lists differ in length and into() refuses them.
void Rounds::add(int round, const std::function<double()>& ours, const std::function<double()>& theirs) {
    in_turn(
        round, [&] { tavik.push_back(ours()); }, [&] { yardstick.push_back(theirs()); });
}

// Reports both numbers of one real round, so the ratio between them was truly measured side by
// side. The caller must set unit and higher_is_better beforehand, as both are read here.
void Rounds::into(Figure& figure) const {
    if (tavik.empty() || tavik.size() != yardstick.size()) throw std::runtime_error("rounds without their pairs");
    // A yardstick of 0 counts as ratio 0 instead of dividing by it.
    const auto ratio = [&](size_t i) { return yardstick[i] > 0 ? tavik[i] / yardstick[i] : 0; };
    // Indexes are sorted in place of values, which leaves the pairs intact.
    std::vector<size_t> order(tavik.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::ranges::sort(order, {}, ratio);
    // For ratios 0.8, 0.9, 1.1 and 1.2 the round with 0.9 is taken when higher is better, and the
    // one with 1.1 otherwise.
    const auto count = order.size();
    // With an even count, the lower middle is the worse for Tavik when higher is better, the upper one otherwise.
    const auto middle = count % 2 || figure.higher_is_better ? order[(count - 1) / 2] : order[count / 2];
    figure.tavik = tavik[middle];
    figure.yardstick = yardstick[middle];
    figure.how = fmt::format(
        "round {} of {}, the middle by ratio (ratios {:.3f} to {:.3f}); medians of the rounds: {:.3f} and {:.3f} {}",
        middle + 1, count, ratio(order.front()), ratio(order.back()), median(tavik), median(yardstick), figure.unit);
}

// The kernel gives the value in kB, and stod skips the blanks before the number and stops at the
// unit: 20480 kB becomes 20 MiB.
double resident_mib(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
    }
    throw std::runtime_error(fmt::format("no resident set for process {}", pid));
}

// Writing 5 sets the peak back to the current resident size, so call this before the work whose
// peak resident_peak_mib is to read.
void reset_resident_peak(pid_t pid) {
    std::ofstream(fmt::format("/proc/{}/clear_refs", pid)) << "5";
}

double resident_peak_mib(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
    }
    throw std::runtime_error(fmt::format("no resident peak for process {}", pid));
}

// The server's error output is discarded, so nobody has to drain it.
StdioPeer::StdioPeer(const ProcessSpec& spec) : child_(test::must(ChildProcess::start(spec, {.err = Stdio::Null}))) {}

void StdioPeer::send(std::string_view method, Json params, int64_t id) {
    test::must(child_.write(
        dump_json({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}) + "\n"));
}

Json StdioPeer::receive() {
    const auto line = test::must(child_.output().read_line(patience));
    if (!line) throw std::runtime_error("an MCP server ended without answering");
    return test::json(*line);
}

// Lines with another id or none are dropped, so two threads must not make requests on one peer at
// once: each could swallow the other's answer. A JSON-RPC error throws, but a tool's own failure
// arrives inside the result and is left to the caller.
Json StdioPeer::request(std::string_view method, Json params) {
    const auto id = ++last_id_;
    send(method, std::move(params), id);
    // Notifications may come first.
    for (;;) {
        auto answer = receive();
        if (answer.contains("id") && answer["id"] == id) {
            if (answer.contains("error")) throw std::runtime_error(fmt::format("{}: {}", method, dump_json(answer)));
            return answer["result"];
        }
    }
}

// Carries no id, so there is no answer to wait for.
void StdioPeer::notify(std::string_view method) {
    test::must(child_.write(dump_json({{"jsonrpc", "2.0"}, {"method", method}}) + "\n"));
}

// The clock starts once the child has been launched and stops at the answer, before the closing
// notification. Call it before any other request.
double StdioPeer::greet() {
    const auto start = Clock::now();
    request("initialize", initialize_params());
    const auto taken = milliseconds_since(start);
    notify("notifications/initialized");
    return taken;
}

// Work still running is not stopped by a failure elsewhere; the first exception caught is rethrown
// after all have finished.
void in_parallel(int count, const std::function<void(int)>& work) {
    std::mutex mutex;
    std::exception_ptr failure;
    {
        // The threads join at the end of this inner block, so failure is no longer being written
        // when it is read below.
        std::vector<std::jthread> threads;
        for (int index = 0; index < count; ++index) {
            // The index is captured by value because the loop goes on changing it. An exception
            // leaving the thread would end the process, hence the catch.
            threads.emplace_back([&, index] {
                try {
                    work(index);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!failure) failure = std::current_exception();
                }
            });
        }
    }
    if (failure) std::rethrow_exception(failure);
}

ProcessSpec reference_server(const fs::path& folder) {
    const auto script = test::source_path("bench/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js");
    return {.program = "node", .args = {script, folder}};
}

// Nothing is inherited from the caller's environment, so the bridge sees just the variables made
// for this home.
ProcessSpec bridge_in(const TempHome& home) {
    return {.program = test::program_path("tavik-mcp"), .inherit_env = false, .env = test::isolated_environment(home)};
}

fs::path yardstick_path(std::string_view name) {
    return test::program_path(name);
}

}  // namespace tavik::bench
