#pragma once

#include <chrono>

#include "base/json.h"
#include "base/process.h"
#include "support/places.h"

namespace tavik::bench {

using test::TempHome;
using Clock = std::chrono::steady_clock;

/// How much each measurement repeats; a smoke run does everything once, on small data.
struct Sizes {
    bool smoke = false;
    int startups = 20;
    /// Of a measurement that takes seconds, taken in turn with its yardstick's.
    int rounds = 5;
    int calls = 1000;
    int credentials = 10'000;
    int audit_rows = 1'000'000;
    int waiting_approvals = 100;
    int load_calls = 100'000;
    int load_clients = 32;
    int windows = 5;
    int browser_tabs = 20;
    uint64_t transfer_bytes = uint64_t{1} << 30;
    uint64_t package_bytes = uint64_t{200} << 20;
    int rule_list_lines = 200'000;
    int route_decisions = 200'000;
    int mqtt_topics = 1'000;
    int mqtt_per_topic = 100;
    int mail_headers = 10'000;
    int folder_small_files = 10'000;
    uint64_t folder_large_bytes = uint64_t{1} << 30;
    int mount_small_files = 10'000;
    uint64_t mount_large_bytes = uint64_t{200} << 20;
    /// A real source tree, tarred and checked into git, and how many interleaved rounds go over it.
    std::string mount_tree = "/usr/include";
    int mount_tree_rounds = 3;
    /// What an extension package unpacks to: the reader's limit.
    uint64_t extension_bytes = uint64_t{300} << 20;

    static Sizes smoke_run() {
        return {.smoke = true,
                .startups = 1,
                .rounds = 1,
                .calls = 1,
                .credentials = 10,
                .audit_rows = 100,
                .waiting_approvals = 2,
                .load_calls = 64,
                .load_clients = 4,
                .windows = 1,
                .browser_tabs = 2,
                .transfer_bytes = 1 << 20,
                .package_bytes = 1 << 20,
                .rule_list_lines = 1'000,
                .route_decisions = 100,
                .mqtt_topics = 10,
                .mqtt_per_topic = 10,
                .mail_headers = 100,
                .folder_small_files = 100,
                .folder_large_bytes = 1 << 20,
                .mount_small_files = 100,
                .mount_large_bytes = 1 << 20,
                .mount_tree = "/usr/include/linux/netfilter",
                .mount_tree_rounds = 1,
                .extension_bytes = 3 << 20};
    }
};

/// One line of the table: Tavik's figure against its yardstick's, and the goal for their ratio.
struct Figure {
    std::string what;
    std::string unit;
    double tavik = 0;
    double yardstick = 0;
    /// None for a row shown beside another for what it counts, and judged by neither.
    std::optional<double> goal;
    bool higher_is_better = false;
    std::string note;
    /// For a row that is judged by its note rather than by a ratio.
    std::optional<bool> verdict;
    /// How the two figures were got (the middle of 5 rounds by ratio, say), for a row measured in rounds.
    std::string how;
    /// The row's goals beside its ratio (none dropped, say): a row meets its goal only when it meets them all.
    bool other_goals_met = true;

    /// Always the ratio of the two figures printed, so that a reader can check it.
    double ratio() const { return yardstick > 0 ? tavik / yardstick : 0; }
    bool met() const {
        if (verdict) return *verdict;
        if (!goal) return true;
        return other_goals_met && (higher_is_better ? ratio() >= *goal : ratio() <= *goal);
    }
};

double milliseconds_since(Clock::time_point start);
double seconds_of(const std::function<void()>& work);
/// Random, so that nothing on the way gains by compressing it. On the disk before any transfer begins, so that its
/// writing back weighs on none of them.
fs::path random_file(const TempHome& home, uint64_t size, const fs::path& name = "payload.bin");
/// Runs a line of the shell; its failure ends the benchmark.
void shell(const std::string& command);
/// A path as the shell reads it, in single quotes.
std::string quoted(const fs::path& path);
double median(std::vector<double> values);

/// Runs both, the one first in even rounds and the other in odd ones, so that whatever else the machine does weighs on
/// each alike.
void in_turn(int round, const std::function<void()>& ours, const std::function<void()>& theirs);

/// Tavik's figure and its yardstick's, one pair a round.
struct Rounds {
    std::vector<double> tavik;
    std::vector<double> yardstick;

    /// Runs both, `in_turn`.
    void add(int round, const std::function<double()>& ours, const std::function<double()>& theirs);
    /// Sets the figure's two values to those of the middle round by its ratio, so that the ratio is the median of the
    /// rounds' ratios, which one noisy round can't move, and still the ratio of the figures shown. Of two middle
    /// rounds, the one less in Tavik's favour. The rounds' medians and the spread of their ratios go into `how`.
    void into(Figure& figure) const;
};
/// The resident set of a running process, in MiB.
double resident_mib(pid_t pid);
/// The process's resident peak counts from now on: the kernel forgets the earlier one.
void reset_resident_peak(pid_t pid);
/// Its resident peak since then, in MiB.
double resident_peak_mib(pid_t pid);

/// A program that speaks MCP on its standard streams, one JSON-RPC message a line.
class StdioPeer {
public:
    explicit StdioPeer(const ProcessSpec& spec);

    /// Sends a request and returns its answer; a failure ends the benchmark.
    Json request(std::string_view method, Json params = Json::object());
    void notify(std::string_view method);
    /// Sends a request without waiting for its answer.
    void send(std::string_view method, Json params, int64_t id);
    Json receive();
    pid_t pid() const { return child_.pid(); }
    void close_input() { child_.close_input(); }

    /// Starts, greets and returns the time that took, in milliseconds.
    double greet();

private:
    ChildProcess child_;
    int64_t last_id_ = 0;
};

/// Runs `work(0)` to `work(count - 1)` each on a thread of its own, and passes on the first failure.
void in_parallel(int count, const std::function<void(int)>& work);

/// The reference server, on a folder that it may show.
ProcessSpec reference_server(const fs::path& folder);
/// The bridge of the program that runs in that home.
ProcessSpec bridge_in(const TempHome& home);
/// A program built beside this one.
fs::path yardstick_path(std::string_view name);

std::vector<Figure> measure_startup(const Sizes& sizes);
std::vector<Figure> measure_calls(const Sizes& sizes);
std::vector<Figure> measure_load(const Sizes& sizes);
std::vector<Figure> measure_window(const Sizes& sizes);
std::vector<Figure> measure_browser(const Sizes& sizes);
std::vector<Figure> measure_downloads(const Sizes& sizes);
std::vector<Figure> measure_transfer(const Sizes& sizes);
std::vector<Figure> measure_update(const Sizes& sizes);
std::vector<Figure> measure_routing(const Sizes& sizes);
std::vector<Figure> measure_tunnel(const Sizes& sizes);
std::vector<Figure> measure_mqtt(const Sizes& sizes);
std::vector<Figure> measure_files(const Sizes& sizes);
std::vector<Figure> measure_llm(const Sizes& sizes);
std::vector<Figure> measure_mail(const Sizes& sizes);
std::vector<Figure> measure_folders(const Sizes& sizes);
std::vector<Figure> measure_mounts(const Sizes& sizes);
/// Renames and unlinks in a mounted folder of 1,000 and of 100,000 files, and a storm of both, beside gocryptfs.
std::vector<Figure> measure_renames(const Sizes& sizes);
std::vector<Figure> measure_extensions(const Sizes& sizes);
std::vector<Figure> measure_suggestions(const Sizes& sizes);
/// The address bar under fast typing, beside a bare GTK entry.
std::vector<Figure> measure_address_bar(const Sizes& sizes);
std::vector<Figure> measure_page_fields(const Sizes& sizes);
/// Passwords in the browser: the logins of a page.
std::vector<Figure> measure_passwords(const Sizes& sizes);
/// A new credential beside 100, 10,000 and 100,000 others, and the program's memory meanwhile.
std::vector<Figure> measure_credential_costs(const Sizes& sizes);
/// `http_request` showing a page of a 1, 10 and 100 MiB body, beside curl.
std::vector<Figure> measure_bodies(const Sizes& sizes);

}  // namespace tavik::bench
