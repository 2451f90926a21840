// How quickly each server answers `initialize`, and how much memory it holds once it has served a call.

#include "bench.h"
#include "support/driver.h"

namespace tavik::bench {
namespace {

struct Startup {
    double median_ms = 0;
    double resident_mib = 0;
};

/// Each round starts a fresh process; the last one also lists the tools and makes a call before its memory is read.
Startup start_repeatedly(const Sizes& sizes, const ProcessSpec& spec, std::string_view call, const Json& args) {
    std::vector<double> times;
    Startup result;
    for (int round = 0; round < sizes.startups; ++round) {
        StdioPeer peer(spec);
        times.push_back(peer.greet());
        if (round + 1 < sizes.startups) continue;
        peer.request("tools/list");
        peer.request("tools/call", {{"name", call}, {"arguments", args}});
        result.resident_mib = resident_mib(peer.pid());
    }
    result.median_ms = median(times);
    return result;
}

}  // namespace

std::vector<Figure> measure_startup(const Sizes& sizes) {
    const TempHome home;
    const test::Driver driver(home);
    driver.add_credential("bench", "http_api", "bench-value");
    const auto shown = home.write("shown/readme.txt", "shown");

    const auto tavik = start_repeatedly(sizes, bridge_in(home), "get_credential_meta", {{"name", "bench"}});
    const auto reference =
        start_repeatedly(sizes, reference_server(shown.parent_path()), "list_allowed_directories", Json::object());
    return {
        {.what = "tavik-mcp from start to its initialize answer (median)",
         .unit = "ms",
         .tavik = tavik.median_ms,
         .yardstick = reference.median_ms,
         .goal = 1.0 / 20},
        {.what = "tavik-mcp resident memory",
         .unit = "MiB",
         .tavik = tavik.resident_mib,
         .yardstick = reference.resident_mib,
         .goal = 1.0 / 5},
    };
}

}  // namespace tavik::bench
