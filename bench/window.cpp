// From start to a window whose page has drawn, for Tavik and for a bare WebKitGTK window, on one virtual screen.

#include "bench.h"
#include "support/driver.h"
#include "support/results.h"
#include "support/virtual_screen.h"

namespace tavik::bench {
namespace {

/// True once the first screen that a person can use (the lock screen, or the pages with their sidebar) is in the
/// page and a frame has been drawn since; the theme's empty wrapper comes well before either.
constexpr std::string_view drawn_script = R"(new Promise((resolve) => requestAnimationFrame(
    () => resolve(document.querySelector('#root .lock-screen, #root .with-sidebar') !== null))))";

double tavik_window_ms(const TempHome& home, const test::VirtualScreen& screen) {
    const auto start = Clock::now();
    const test::Driver driver(home, {"--windows"}, screen.environment());
    while (driver.request({{"eval", drawn_script}, {"window", "main"}}).value_or(false) != true) {
    }
    return milliseconds_since(start);
}

double bare_window_ms(const TempHome& home, const test::VirtualScreen& screen) {
    auto environment = test::isolated_environment(home);
    environment.insert(environment.end(), screen.environment().begin(), screen.environment().end());
    const auto start = Clock::now();
    auto window = test::must(ChildProcess::start(
        {.program = yardstick_path("bench-webkit-window"), .inherit_env = false, .env = environment},
        {.err = Stdio::Null}));
    if (test::must(window.output().read_line(60s)) != "ready") throw std::runtime_error("the bare window failed");
    const auto taken = milliseconds_since(start);
    window.wait(10s);
    return taken;
}

}  // namespace

std::vector<Figure> measure_window(const Sizes& sizes) {
    const TempHome home;
    const test::VirtualScreen screen(home);
    // The first start of each sets up its folders and fills the system's caches; later starts are what people see.
    tavik_window_ms(home, screen);
    bare_window_ms(home, screen);
    std::vector<double> tavik;
    std::vector<double> bare;
    for (int round = 0; round < sizes.windows; ++round) {
        tavik.push_back(tavik_window_ms(home, screen));
        bare.push_back(bare_window_ms(home, screen));
    }
    return {{.what = "tavik from start to a usable window (median)",
             .unit = "ms",
             .tavik = median(tavik),
             .yardstick = median(bare),
             .goal = 1.5,
             .note = "yardstick: a bare WebKitGTK window"}};
}

}  // namespace tavik::bench
