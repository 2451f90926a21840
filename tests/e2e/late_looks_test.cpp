// The program held still while bsdtar writes a stream of zeros for it: no look of its guard comes, and only the cap
// that the last look set stops bsdtar. What it wrote by then, the names of the empty files before the zeros with it,
// stays within the margin past the archive's bound.

#include <csignal>
#include <future>
#include <thread>

#include "archive/output_guard.h"
#include "e2e/bsdtar_runs.h"
#include "support/driver.h"
#include "support/programs.h"
#include "support/written_size.h"

namespace tavik::test {
namespace {

using namespace std::chrono_literals;

/// The file that bsdtar writes the zeros into, as soon as it is made: looked for without a pause, since bsdtar writes
/// a gigabyte a second into it.
std::optional<fs::path> zeros_made(const fs::path& dest, std::chrono::seconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(dest, missing)) {
            const auto zeros = entry.path() / "work/d/zeros.bin";
            if (entry.path().filename().native().starts_with(".tavik-extract-") && path_exists(zeros)) return zeros;
        }
        std::this_thread::sleep_for(100us);
    }
    return std::nullopt;
}

TEST(LateLooks, ARunThatOnlyItsCapStopsStaysWithinItsMarginBehindManyNames) {
    const TempHome home;
    // Names of 98 bytes take megabytes in their folder, which the cap on bsdtar's files doesn't hold.
    const auto archive = home / "many.tar.zst";
    python_output("tests/archive/hostile_archives.py", {"cut", archive.native(), "256", "1", "20000", "", "98"});
    const auto bound = archive::bound_of_archive(fs::file_size(archive)).bytes;
    Driver program(home);
    auto said = std::async(std::launch::async, [&] {
        return program.failure("archive_extract_to", {{"path", archive}, {"dest", home / "out"}, {"token", "t"}});
    });
    const auto zeros = zeros_made(home / "out", 60s);
    ASSERT_TRUE(zeros) << "bsdtar made no file for the zeros";
    ::kill(program.pid(), SIGSTOP);
    const auto tar = tar_of(program.pid());
    ASSERT_TRUE(tar) << "bsdtar had ended before the program was held";
    // bsdtar writes on until the system stops it at its cap; nobody waits for it while the program is held.
    const bool stopped = eventually([&] { return !tar->running(); }, 20s);
    std::error_code gone;
    const auto zeros_bytes = fs::file_size(*zeros, gone);
    ::kill(program.pid(), SIGCONT);
    ASSERT_TRUE(stopped) << "bsdtar was not stopped by its cap";
    const auto text = said.get();
    const auto written = size_after(text, "解压出的 ");
    std::printf(
        "held after bsdtar began the zeros, which it took to %.1f MiB; the run said %.1f MiB written, against a "
        "bound of %.1f MiB and a margin of %.1f MiB: %s\n",
        static_cast<double>(zeros_bytes) / (1 << 20), static_cast<double>(written.bytes) / (1 << 20),
        static_cast<double>(bound) / (1 << 20), static_cast<double>(archive::output_margin) / (1 << 20), text.c_str());
    EXPECT_THAT(text, ::testing::HasSubstr(" 之后，要写的已超过 ")) << "stopped by its cap";
    EXPECT_LE(written.bytes, bound + archive::output_margin + written.rounding);
    EXPECT_FALSE(path_exists(home / "out")) << "the folder that the run made went with what it wrote";
}

}  // namespace
}  // namespace tavik::test
