// The program's normal exit while its pages are busy: a page that starts a download every 20 ms and keys pressed in
// it, then the end of the driver's input, again and again. Each run must end with code 0, and, in a sanitizer build,
// with no report.

#include "base/text.h"
#include "program/on_the_pages.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

/// How many quits a run makes; TAVIK_QUIT_ROUNDS sets another number.
constexpr int default_rounds = 20;
/// Downloads that have started before the keys begin, and again before the quit, so that the engine is asking the
/// browser about new ones while the program goes.
constexpr size_t downloads_before_keys = 3;
constexpr size_t downloads_before_quit = 10;

/// A download every 20 ms, each in a frame of its own. The first two stall, so that some are unfinished at the exit;
/// more would hold every connection that the engine opens to one server.
constexpr std::string_view downloading_page = R"(<!doctype html><title>下载</title><body><script>
    let n = 0;
    setInterval(() => {
        const frame = document.createElement('iframe');
        frame.src = '/file/' + (n++) + '.bin';
        document.body.append(frame);
        setTimeout(() => frame.remove(), 2000);
    }, 20);
</script></body>)";

int rounds() {
    const auto set = environment_variable("TAVIK_QUIT_ROUNDS");
    return set ? std::stoi(*set) : default_rounds;
}

class Quitting : public testing::Test {
protected:
    Quitting() {
        server.on("GET", "/file/*", [](const ReceivedRequest& request) {
            const Reply file{
                .body = std::string(256 << 10, 'x'),
                .headers = {{"Content-Type", "application/octet-stream"}, {"Content-Disposition", "attachment"}}};
            const auto number = std::stoi(request.path.substr(std::string_view("/file/").size()));
            return number < 2 ? file.stalled_after(64 << 10) : file;
        });
        server.on(
            "GET", "/",
            Reply{.body = std::string(downloading_page), .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
    }

    static std::string act(const Driver& driver, std::string_view script) {
        const auto answer = driver.request({{"eval", with_person_steps(script)}, {"window", "main"}});
        if (!answer) throw std::runtime_error(fmt::format("{} (from {:.80})", dump_json(answer.error()), script));
        return as_string(*answer).value_or("");
    }

    static size_t downloads(const Driver& driver) { return driver.call("browser_downloads_list").size(); }

    /// One start, a page that downloads with keys pressed in it, and the quit: the driver's exit code.
    int quit_while_busy(int round) {
        const auto begun = std::chrono::steady_clock::now();
        std::string steps;
        const auto mark = [&](std::string_view step) {
            steps += fmt::format(", {} {:.1f} s", step,
                                 std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        };
        Driver driver{home, {"--windows"}, screen.environment()};
        mark("ready");
        const auto window = screen.await_window("Tavik");
        act(driver, "await click('浏览器'); await field('地址栏'); ''");
        driver.call("browser_tab_new", {{"url", server.url("/")}});
        EXPECT_TRUE(eventually([&] { return downloads(driver) >= downloads_before_keys; })) << "no download started";

        // The page takes the keys, which the browser looks at first.
        const auto centre = act(driver,
                                "const box = (await until('the page area', () => "
                                "document.querySelector('.browser-page-area'))).getBoundingClientRect();"
                                "[box.x + box.width / 2, box.y + box.height / 2].map(Math.round).join(',')");
        const auto area = split(centre, ",");
        screen.run("xdotool", {"windowactivate", "--sync", window, "mousemove", "--window", window,
                               std::string(area.at(0)), std::string(area.at(1)), "click", "1"});
        auto environment = screen.environment();
        auto keys = must(ChildProcess::start(
            {.program = "xdotool", .args = {"type", "--delay", "20", std::string(2000, 'k')}, .env = environment},
            {.in = Stdio::Null, .out = Stdio::Null}));

        mark("keys");
        const auto started = downloads(driver);
        EXPECT_TRUE(eventually([&] { return downloads(driver) >= started + downloads_before_quit; }))
            << "the downloads stopped before the quit";
        mark("quit");
        const auto downloads_at_quit = downloads(driver);
        const int code = driver.quit();
        mark("ended");
        std::printf("round %d: %zu downloads listed%s, exit code %d\n", round + 1, downloads_at_quit, steps.c_str(),
                    code);
        return code;
    }

    const TempHome home;
    const VirtualScreen screen{home};
    HttpServer server;
};

TEST_F(Quitting, EndsCleanlyWhileAPageStartsDownloadsAndKeysArePressed) {
    const auto start = std::chrono::steady_clock::now();
    const int runs = rounds();
    int crashed = 0, reported = 0;
    std::vector<std::string> codes;
    for (int round = 0; round < runs; ++round) {
        const int code = quit_while_busy(round);
        const auto reports = child_sanitizer_reports();
        if (code != 0) ++crashed;
        if (!reports.empty()) ++reported;
        codes.push_back(std::to_string(code));
        for (const auto& report : reports) ADD_FAILURE() << "round " << round << ": " << report;
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d of %d quits ended badly (exit codes %s), %d with a sanitizer's report, in %.1f s\n", crashed, runs,
                join(codes, " ").c_str(), reported, seconds);
    EXPECT_EQ(crashed, 0);
}

}  // namespace
}  // namespace tavik::test
