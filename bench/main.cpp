// tavik-bench: measures Tavik beside its yardsticks and prints each pair of figures with their ratio.
//   tavik-bench            every measurement, at full size
//   tavik-bench --smoke    each measurement once, on small data
//   tavik-bench NAME...    only those groups: startup, calls, load, window, transfer, update, routing, tunnel, mqtt,
//   files, llm, mail, folders, mounts, renames, browser, extensions, suggest, typing, fields, passwords, downloads,
//   credentials, bodies

#include <fstream>
#include <iostream>
#include <thread>

#include "bench.h"

namespace tavik::bench {
namespace {

struct Group {
    std::string_view name;
    std::vector<Figure> (*measure)(const Sizes&);
};

constexpr Group groups[] = {
    {"startup", measure_startup},
    {"calls", measure_calls},
    {"load", measure_load},
    {"window", measure_window},
    {"transfer", measure_transfer},
    {"update", measure_update},
    {"routing", measure_routing},
    {"tunnel", measure_tunnel},
    {"mqtt", measure_mqtt},
    {"files", measure_files},
    {"llm", measure_llm},
    {"mail", measure_mail},
    {"folders", measure_folders},
    {"mounts", measure_mounts},
    {"renames", measure_renames},
    {"browser", measure_browser},
    {"extensions", measure_extensions},
    {"suggest", measure_suggestions},
    {"typing", measure_address_bar},
    {"fields", measure_page_fields},
    {"passwords", measure_passwords},
    {"downloads", measure_downloads},
    {"credentials", measure_credential_costs},
    {"bodies", measure_bodies},
};

std::string processor_model() {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
    }
    return "unknown processor";
}

double memory_gib() {
    std::ifstream info("/proc/meminfo");
    std::string label;
    double kib = 0;
    info >> label >> kib;
    return kib / (1 << 20);
}

/// The system's load over the last minute, as uptime shows it: the figures say little without it.
double load_average() {
    std::ifstream info("/proc/loadavg");
    double load = 0;
    info >> load;
    return load;
}

void print(const Figure& figure, bool judge) {
    fmt::print("{}\n", figure.what);
    if (figure.verdict) {
        fmt::print("    {}\n", figure.note);
    } else {
        const auto goal =
            figure.goal ? fmt::format("goal {} {:.3f}", figure.higher_is_better ? "at least" : "at most", *figure.goal)
                        : std::string("no goal of its own");
        fmt::print("    Tavik {:.3f} {}, yardstick {:.3f} {}, ratio {:.3f} ({})\n", figure.tavik, figure.unit,
                   figure.yardstick, figure.unit, figure.ratio(), goal);
        if (!figure.how.empty()) fmt::print("    {}\n", figure.how);
        if (!figure.note.empty()) fmt::print("    {}\n", figure.note);
    }
    if (judge && (figure.verdict || figure.goal)) fmt::print("    {}\n", figure.met() ? "met" : "MISSED");
    std::fflush(stdout);
}

int run(std::vector<std::string_view> wanted) {
    const bool smoke = std::erase(wanted, "--smoke") > 0;
    const auto sizes = smoke ? Sizes::smoke_run() : Sizes{};
    fmt::print("{} logical cores ({}), {:.0f} GiB of memory{}\n\n", std::thread::hardware_concurrency(),
               processor_model(), memory_gib(), smoke ? "; smoke run: the figures mean nothing" : "");
    int failures = 0;
    for (const auto& group : groups) {
        if (!wanted.empty() && std::ranges::find(wanted, group.name) == wanted.end()) continue;
        try {
            const auto load_before = load_average();
            const auto figures = group.measure(sizes);
            fmt::print("{}: at a load of {:.1f} to {:.1f}\n", group.name, load_before, load_average());
            for (const auto& figure : figures) print(figure, !smoke);
        } catch (const std::exception& error) {
            fmt::print("{}: failed: {}\n", group.name, error.what());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tavik::bench

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    return tavik::bench::run({argv + 1, argv + argc});
}
