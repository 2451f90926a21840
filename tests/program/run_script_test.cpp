// scripts/run on a machine with neither a display nor a Secret Service, stopped as its README says: Ctrl-C.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "base/child_run.h"
#include "base/json.h"
#include "base/text.h"
#include "base/user_folders.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

constexpr auto patience = 60s;

/// What the child wrote to standard output until it ended.
std::string written_out(const ChildRun& child) {
    const int out = child.output_descriptor();
    ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
    std::string written;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out, buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<size_t>(got));
    return written;
}

/// The preset whose programs this test runs, which the script builds and starts too.
std::string own_preset() {
    const auto folder = program_path("tavik").parent_path().parent_path();
    return folder.filename() == "build" ? "default" : folder.filename().native();
}

// Standard output is the client's entry alone, so that `scripts/run > entry.json` gives a file a client can read;
// logs, the build's and the program's, go to standard error.
// A terminal sends its Ctrl-C to every process of the group that runs in it: the script, Tavik and whatever the
// script started. Tavik must end well, and the throw-away home go.
TEST(RunScript, ACtrlCEndsTavikWellAndTakesTheThrowAwayHome) {
    const TempHome home;
    auto environment = isolated_environment(home);
    environment.emplace_back("TMPDIR", home.path());
    environment.emplace_back("TAVIK_PRESET", own_preset());
    std::atomic<bool> running = false;
    // A child starts as the leader of a group of its own, as a shell starts a command in a terminal.
    auto script =
        must(ChildRun::start({.program = source_path("scripts/run").native(), .inherit_env = false, .env = environment},
                             {.out = Stdio::Pipe, .on_line = [&running](std::string_view line) {
                                  if (line.find("until you press Ctrl-C") != std::string_view::npos) running = true;
                              }}));
    ASSERT_TRUE(eventually([&] { return running.load() || script.wait(0ms); }, patience));
    ASSERT_TRUE(running) << must(script.finish()).said;
    ASSERT_EQ(::getpgid(script.pid()), script.pid());

    ::kill(-script.pid(), SIGINT);
    ASSERT_TRUE(script.wait(patient(patience)));
    const auto outcome = must(script.finish());
    EXPECT_EQ(outcome.status.shell_code(), 0) << outcome.said;
    EXPECT_THAT(outcome.said, testing::Not(testing::HasSubstr("stays in")));
    const auto entry = written_out(script);
    std::cout << "standard output: " << entry;
    const auto lines = split(trim(entry), "\n");
    ASSERT_EQ(lines.size(), 1u) << entry;
    const auto parsed = parse_json(lines.front());
    ASSERT_TRUE(parsed) << entry;
    EXPECT_TRUE(parsed->contains("mcpServers")) << entry;
    // The script's build may leave its tools' caches beside it, in the home it was given.
    const auto left = names_in(home.path());
    EXPECT_FALSE(std::ranges::any_of(left, [](const std::string& name) { return name.starts_with("tavik-run."); }))
        << "the throw-away home is gone";
}

}  // namespace
}  // namespace tavik::test
