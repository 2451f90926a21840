// The browser's tabs beside bare WebKitGTK views, on one virtual screen: how soon a new tab's page has loaded, what
// twenty tabs hold of memory, and what a tab gives back when it sleeps.

#include <thread>

#include "bench.h"
#include "browser/environments.h"
#include "support/driver.h"
#include "support/http_server.h"
#include "support/results.h"
#include "support/virtual_screen.h"

namespace tavik::bench {
namespace {

/// What a page that has just loaded still settles (its first frames, the engine's caches) before it is measured: the
/// yardstick waits as long.
constexpr auto settle = std::chrono::milliseconds(500);
constexpr double kib_per_mib = 1024;

/// A small page, as a loopback site serves it.
constexpr std::string_view page_html = R"(<!doctype html><title>bench</title><style>p { font: 16px sans-serif }</style>
<p>A page with a little text, a style and a script.</p><script>document.title = 'bench ' + Date.now()</script>)";

/// The proportional set of the process and every process below it, the sandboxed page processes included, in MiB.
double family_pss_mib(pid_t root) {
    return static_cast<double>(family_memory(static_cast<ProcessId>(root))) / (1 << 20);
}

/// The proportional set of each process of the family, in MiB, and which of them are the engine's network processes.
struct Family {
    std::map<ProcessId, double> mib;
    std::set<ProcessId> network;

    explicit Family(pid_t root) {
        for (const auto process : collect_process_tree(read_process_children(), static_cast<ProcessId>(root))) {
            mib[process] = static_cast<double>(process_memory(process).value_or(0)) / (1 << 20);
            if (process_name(process).value_or("").starts_with("WebKitNetwork")) network.insert(process);
        }
    }
    double of(ProcessId process) const {
        const auto found = mib.find(process);
        return found == mib.end() ? 0 : found->second;
    }
};

/// The program on the screen, with the main window's page up.
struct Program {
    explicit Program(const test::VirtualScreen& screen) : driver(home, {"--windows"}, screen.environment()) {}

    Json tab(uint64_t id) const {
        const auto snapshot = driver.call("browser_tabs_snapshot");
        for (const auto& tab : snapshot["tabs"]) {
            if (tab["id"] == id) return tab;
        }
        return nullptr;
    }
    bool loaded(uint64_t id) const {
        const auto found = tab(id);
        return !found.is_null() && !found["loading"].get<bool>() && found["url"] != "";
    }
    /// The new tab's id once its page has loaded.
    uint64_t open_loaded(const std::string& url, bool activate = true) const {
        const uint64_t id = driver.call("browser_tab_new", {{"url", url}, {"activate", activate}});
        const auto deadline = Clock::now() + 60s;
        while (!loaded(id)) {
            if (Clock::now() > deadline) throw std::runtime_error(fmt::format("tab {} never finished loading", id));
        }
        return id;
    }

    TempHome home;
    test::Driver driver;
};

/// The bare views' program, on the screen, in a home of its own.
ChildProcess bare_views(const TempHome& home, const test::VirtualScreen& screen, std::vector<std::string> args) {
    auto environment = test::isolated_environment(home);
    environment.insert(environment.end(), screen.environment().begin(), screen.environment().end());
    return test::must(ChildProcess::start({.program = yardstick_path("bench-webkit-tabs"),
                                           .args = std::move(args),
                                           .inherit_env = false,
                                           .env = environment},
                                          {.err = Stdio::Null}));
}

/// The number of its next line, "<name> <number>".
double next_figure(ChildProcess& views, std::string_view name) {
    const auto line = test::must(views.output().read_line(120s));
    const auto prefix = fmt::format("{} ", name);
    if (!line || !line->starts_with(prefix)) throw std::runtime_error("the bare WebKitGTK views failed");
    return std::stod(line->substr(prefix.size()));
}

/// One line of the yardstick's output, "<name> <number>".
double yardstick_figure(const TempHome& home, const test::VirtualScreen& screen, std::vector<std::string> args,
                        std::string_view name) {
    auto views = bare_views(home, screen, std::move(args));
    const auto figure = next_figure(views, name);
    views.wait(10s);
    return figure;
}

Figure load_figure(const Sizes& sizes, const test::VirtualScreen& screen, const std::string& url) {
    const Program program(screen);
    const TempHome bare_home;
    // Warm against warm: the first tab starts the environment's network process and fills the system's caches, as the
    // bare views' first view does for their context, which stays loaded behind the ones measured.
    program.open_loaded(url);
    auto views = bare_views(bare_home, screen, {"serve", url});
    if (test::must(views.output().read_line(120s)) != "ready") throw std::runtime_error("the bare views never loaded");
    const auto bare_load = [&] {
        test::must(views.write("open\n"));
        return next_figure(views, "load_ms");
    };
    bare_load();
    Rounds rounds;
    for (int round = 0; round < sizes.rounds; ++round) {
        rounds.add(
            round,
            [&] {
                const auto start = Clock::now();
                const auto id = program.open_loaded(url);
                const auto taken = milliseconds_since(start);
                program.driver.call("browser_tab_close", {{"id", id}});
                return taken;
            },
            bare_load);
    }
    Figure figure{.what = "browser: from a new tab to its page loaded",
                  .unit = "ms",
                  .goal = 1.5,
                  .note =
                      "yardstick: a new bare WebKitGTK view loading the same loopback page, in a context whose "
                      "first view has loaded it already"};
    rounds.into(figure);
    return figure;
}

Figure memory_figure(const Sizes& sizes, const test::VirtualScreen& screen, const std::string& url, int count) {
    Rounds rounds;
    for (int round = 0; round < sizes.rounds; ++round) {
        rounds.add(
            round,
            [&] {
                const Program program(screen);
                // The first active, the others behind it, as the yardstick's.
                for (int i = 0; i < count; ++i) program.open_loaded(url, i == 0);
                std::this_thread::sleep_for(settle);
                return family_pss_mib(program.driver.pid());
            },
            [&] {
                const TempHome bare_home;
                return yardstick_figure(bare_home, screen, {"memory", url, std::to_string(count)}, "pss_kib") /
                       kib_per_mib;
            });
    }
    Figure figure{.what = fmt::format("browser: {} tabs of one environment, proportional set of all processes", count),
                  .unit = "MiB",
                  .goal = 1.3,
                  .note = fmt::format("yardstick: {} bare WebKitGTK views of one context", count)};
    rounds.into(figure);
    return figure;
}

/// What a sleeping tab gives back of what its page held: the processes that came with the tab and the program's own
/// growth, with the tab loaded and once it sleeps. The environment's network process, which stays by design with the
/// cookies and sessions that the tab's waking needs, is counted apart, in a second figure that adds it to both sides;
/// the other pages' processes are left out, whose own growth meanwhile is no part of the tab's.
std::vector<Figure> sleep_figures(const Sizes& sizes, const test::VirtualScreen& screen, const std::string& url) {
    Rounds apart, with_network;
    std::vector<double> network_kept;
    for (int round = 0; round < sizes.rounds; ++round) {
        const Program program(screen);
        const auto root = static_cast<ProcessId>(program.driver.pid());
        // The environment that stays in view, with a page of its own, and the one whose tab will sleep.
        program.open_loaded(url);
        const std::string sleeper = program.driver.call(
            "browser_env_save", {{"id", nullptr}, {"input", {{"name", "sleeper"}, {"color", "#336699"}}}})["id"];
        std::this_thread::sleep_for(settle);
        const Family before(program.driver.pid());

        program.driver.call("browser_env_switch", {{"id", sleeper}});
        const auto id = program.open_loaded(url);
        program.driver.call("browser_env_switch", {{"id", "default"}});
        std::this_thread::sleep_for(settle);
        const Family loaded(program.driver.pid());

        program.driver.call("browser_env_sleep", {{"id", sleeper}});
        if (!program.tab(id)["asleep"].get<bool>()) throw std::runtime_error("the tab did not sleep");
        std::this_thread::sleep_for(settle);
        const Family asleep(program.driver.pid());

        double page = 0, freed = 0, network_held = 0, network = 0;
        for (const auto& [process, mib] : loaded.mib) {
            if (before.mib.contains(process)) continue;
            if (loaded.network.contains(process)) {
                network_held += mib;
                network += asleep.of(process);
            } else {
                page += mib;
                freed += mib - asleep.of(process);
            }
        }
        const auto held = page + loaded.of(root) - before.of(root);
        const auto given_back = freed + loaded.of(root) - asleep.of(root);
        apart.tavik.push_back(given_back);
        apart.yardstick.push_back(held);
        with_network.tavik.push_back(given_back + network_held - network);
        with_network.yardstick.push_back(held + network_held);
        network_kept.push_back(network);
    }
    Figure figure{.what = "browser: what a sleeping tab gives back of what its page held, its network process apart",
                  .unit = "MiB",
                  .goal = 0.9,
                  .higher_is_better = true,
                  .note = fmt::format("given back against held: the proportional sets of the processes that came with "
                                      "the tab, the engine's network process apart, and the program's own growth, "
                                      "with the tab and asleep; the sleeping environment's network process kept "
                                      "{:.1f} MiB (median)",
                                      median(network_kept))};
    apart.into(figure);
    Figure counted{.what = "browser: the same, the network process that stays counted with what the tab held",
                   .unit = "MiB",
                   .higher_is_better = true,
                   .note = "given back against held, each with the network process that came with the tab"};
    with_network.into(counted);
    return {figure, counted};
}

}  // namespace

std::vector<Figure> measure_browser(const Sizes& sizes) {
    const TempHome home;
    const test::VirtualScreen screen(home);
    test::HttpServer site;
    site.on("GET", "/*", test::Reply{.body = std::string(page_html), .headers = {{"Content-Type", "text/html"}}});
    const auto url = site.url("/page");
    std::vector<Figure> figures{load_figure(sizes, screen, url), memory_figure(sizes, screen, url, sizes.browser_tabs)};
    std::ranges::move(sleep_figures(sizes, screen, url), std::back_inserter(figures));
    return figures;
}

}  // namespace tavik::bench
