// Costs that must grow with the work alone: a new credential in a vault of any size, and a page of a large answer.

#include <fstream>

#include "base/text.h"
#include "bench.h"
#include "support/driver.h"
#include "support/mcp_client.h"
#include "support/proxy_servers.h"
#include "support/results.h"

namespace tavik::bench {
namespace {

/// A few kinds, each there from the first credentials on, as in a vault that is in use.
constexpr std::array kinds = {"http_api", "github_token", "custom", "gitee_token", "mail_authcode"};
constexpr int full_sizes[] = {100, 10'000, 100'000};
constexpr int smoke_sizes[] = {10, 100, 200};
constexpr int block = 1'000;
constexpr int smoke_block = 10;
constexpr double per_credential_goal = 1.5;

struct Checkpoint {
    int size = 0;
    /// The middle of the block's times for one credential.
    double milliseconds = 0;
    /// The program's resident set when the vault reached the size, before the block.
    double mib = 0;
    /// The database's file and its journal then.
    double database_mib = 0;
};

double database_mib(const TempHome& home) {
    double bytes = 0;
    for (const auto& entry : fs::directory_iterator(home.folders().app_data())) {
        if (entry.is_regular_file() && entry.path().filename().native().starts_with("app.db")) {
            bytes += static_cast<double>(entry.file_size());
        }
    }
    return bytes / (1 << 20);
}

}  // namespace

std::vector<Figure> measure_credential_costs(const Sizes& sizes) {
    const TempHome home;
    const test::Driver driver(home);
    const auto checkpoints = sizes.smoke ? std::span<const int>(smoke_sizes) : std::span<const int>(full_sizes);
    const int measured = sizes.smoke ? smoke_block : block;
    int made = 0;
    const auto make = [&] {
        driver.call("vault_create_credential",
                    {{"input",
                      {{"name", fmt::format("made_{:06}", made)},
                       {"kind", kinds[static_cast<size_t>(made) % kinds.size()]},
                       {"value", fmt::format("value-of-credential-{:06}-{}", made, std::string(24, 'v'))},
                       {"account", fmt::format("user{}@mail.example", made)}}}});
        ++made;
    };
    const double empty_mib = resident_mib(driver.pid());
    std::vector<Checkpoint> seen;
    for (const int size : checkpoints) {
        while (made < size) make();
        Checkpoint checkpoint{.size = size, .mib = resident_mib(driver.pid()), .database_mib = database_mib(home)};
        std::vector<double> times;
        for (int index = 0; index < measured; ++index) {
            const auto start = Clock::now();
            make();
            times.push_back(milliseconds_since(start));
        }
        checkpoint.milliseconds = median(times);
        seen.push_back(checkpoint);
    }

    std::vector<Figure> figures;
    const auto& first = seen.front();
    for (const auto& checkpoint : std::span(seen).subspan(1)) {
        figures.push_back(
            {.what = fmt::format("A new credential beside {} others, through `vault_create_credential` (median of {})",
                                 checkpoint.size, measured),
             .unit = "ms",
             .tavik = checkpoint.milliseconds,
             .yardstick = first.milliseconds,
             .goal = per_credential_goal,
             .note = fmt::format("yardstick: the same beside {} others", first.size)});
    }
    std::vector<std::string> resident;
    for (const auto& at : seen) resident.push_back(fmt::format("{:.1f} at {}", at.mib, at.size));
    const auto& last = seen.back();
    const auto grown = last.mib - first.mib;
    const auto held = last.database_mib - first.database_mib;
    figures.push_back(
        {.what = fmt::format("The program's memory from {} to {} credentials", first.size, last.size),
         .unit = "MiB",
         .tavik = grown,
         .yardstick = held,
         .goal = 1,
         .note = fmt::format("yardstick: what the database grew by meanwhile; resident set {:.1f} MiB empty, {}",
                             empty_mib, join(resident, ", "))});
    return figures;
}

namespace {

constexpr uint64_t full_bodies_mib[] = {1, 10, 100};
constexpr uint64_t smoke_bodies_mib[] = {1};
constexpr double body_time_goal = 2;
/// What a call may hold: its page, the answer and the transfer's buffers; the body itself is not kept.
constexpr double call_mib = 8;
const std::string body_secret = "bench-body-secret-0123456789";

/// Lines of JSON-like text, with the credential's secret in the middle of the body.
fs::path body_file(const fs::path& folder, uint64_t mib) {
    const auto path = folder / fmt::format("body-{}.json", mib);
    std::ofstream file(path, std::ios::binary);
    const std::string line = R"({"id": 1234567, "name": "an item of the listing", "tags": ["a", "b", "c"]},)"
                             "\n";
    const uint64_t bytes = mib << 20;
    for (uint64_t at = 0; at < bytes; at += line.size()) {
        file << (at / line.size() == bytes / line.size() / 2 ? line.substr(0, 10) + body_secret + "\n" : line);
    }
    return path;
}

/// curl's own time for the transfer, from its start to the body's last byte: its process's start and a shell's, which
/// cost more than a mebibyte's transfer, are no part of fetching a body.
double curl_milliseconds(const std::string& url) {
    const auto ran = run_process({.program = "curl", .args = {"-sS", "-o", "/dev/null", "-w", "%{time_total}", url}});
    if (!ran || !ran->status.success()) throw std::runtime_error("curl failed on " + url);
    return std::stod(ran->out) * 1000;
}

}  // namespace

std::vector<Figure> measure_bodies(const Sizes& sizes) {
    const TempHome home;
    const auto folder = home / "served";
    fs::create_directories(folder);
    const test::FileServer files(folder);
    test::Driver driver(home);
    driver.call("set_proxy_settings", {{"mode", "manual"}, {"manualUrl", files.url()}, {"bypass", ""}});
    driver.add_credential("api", "http_api", body_secret);
    const test::McpClient client(home);

    std::vector<Figure> figures;
    const auto bodies =
        sizes.smoke ? std::span<const uint64_t>(smoke_bodies_mib) : std::span<const uint64_t>(full_bodies_mib);
    std::vector<std::string> peaks;
    bool peaks_met = true;
    for (const auto mib : bodies) {
        const auto name = body_file(folder, mib).filename().native();
        // The address guard refuses loopback: the file server plays a public host as the program's proxy.
        const Json args = {{"credential_name", "api"}, {"url", "http://93.184.216.34/" + name}};
        // One approval for the address, for every round after it.
        auto first = client.begin_call("http_request", args);
        const auto window = driver.await_opened("approval-");
        driver.call("vault_approval_resolve",
                    {{"requestId", window.substr(std::string_view("approval-").size())},
                     {"decision", {{"approve_timed", {{"minutes", 60}}}}}},
                    window);
        if (first.answer().is_error) throw std::runtime_error("http_request failed");

        Rounds rounds;
        double peak = 0;
        for (int round = 0; round < sizes.rounds; ++round) {
            rounds.add(
                round,
                [&] {
                    reset_resident_peak(driver.pid());
                    const auto resting = resident_mib(driver.pid());
                    const auto start = Clock::now();
                    const auto answer = client.call_tool("http_request", args);
                    const auto taken = milliseconds_since(start);
                    peak = std::max(peak, resident_peak_mib(driver.pid()) - resting);
                    if (answer.is_error || !contains(answer.text, "本次展示 [0, 8192)"))
                        throw std::runtime_error("http_request answered: " + answer.text.substr(0, 200));
                    return taken;
                },
                [&] { return curl_milliseconds(files.url("/" + name)); });
        }
        Figure figure{.what = fmt::format("`http_request` showing the first 8 KiB of a {} MiB body from nginx on "
                                          "loopback, from the call to its answer",
                                          mib),
                      .unit = "ms",
                      .goal = body_time_goal,
                      .note =
                          "yardstick: curl fetching the same body from the same server into /dev/null, by its "
                          "own time_total"};
        rounds.into(figure);
        figures.push_back(figure);
        const bool met = peak <= call_mib;
        peaks_met = peaks_met && met;
        peaks.push_back(fmt::format("{:.1f} MiB for {} MiB{}", peak, mib, met ? "" : " (past its bound)"));
    }
    figures.push_back({.what = "Growth of the program's peak resident set during those calls, highest of the rounds",
                       .unit = "MiB",
                       .note = fmt::format("{}; bound: {:.0f} MiB, whatever the body", join(peaks, ", "), call_mib),
                       .verdict = peaks_met});
    return figures;
}

}  // namespace tavik::bench
