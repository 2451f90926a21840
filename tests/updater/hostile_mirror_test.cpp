// A mirror that sends without end, for as long as the run lasts: each download is given up at the ceiling, the disk
// and memory stay bounded and the updater keeps answering.
#include "support/endless_server.h"
#include "support/hostile_run.h"
#include "support/patience.h"
#include "test_updater.h"

namespace tavik::test {
namespace {

using updater::UpdatePhase;

// Twice the 8 MiB package ceiling set below. It bounds the growth over the whole run, not one
// download, so memory kept back from each attempt would add up and cross it.
constexpr uint64_t max_growth_bytes = 16 << 20;

TEST(HostileMirror, EveryDownloadIsGivenUpAtTheCeilingWhileMemoryStaysBoundedAndTheUpdaterAnswers) {
    HttpServer server;
    const Keys keys;
    UpdaterRig rig(server, keys.public_key());
    rig.max_package_bytes = 8 << 20;
    // Each call yields another 64 KiB, so 128 chunks reach the 8 MiB ceiling. The headers given
    // here name no length that could announce the size beforehand.
    EndlessServer endless("Content-Type: application/octet-stream\r\n",
                          [](uint64_t) { return std::string(64 << 10, 'z'); });
    // The first address answers 404 and the second is the endless one, so the updater has to move
    // on to a further source.
    server.on("GET", "/r2/latest.json",
              Reply::json(rig.manifest("1.2.0", "/gone/tavik.tar", keys.sign(rig.home.write("any", "x")),
                                       {endless.url("/tavik.tar")})));
    server.on("GET", "/gone/*", Reply{.status = 404});
    rig.open();
    must(rig.updater->check(false, {}));

    // The peak is reset only after the rig and the check are done, so their memory does not count
    // towards the growth.
    reset_peak_resident();
    const auto resting = resident_bytes();
    const auto started = std::chrono::steady_clock::now();
    Duration slowest{};
    int downloads = 0;
    // The clock is read only between downloads, so the last one still runs until its Error phase.
    while (std::chrono::steady_clock::now() - started < hostile_run_length()) {
        must(rig.updater->start());
        ++downloads;
        for (;;) {
            const auto asked = std::chrono::steady_clock::now();
            const auto state = rig.updater->state();
            slowest = std::max(slowest, std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - asked));
            if (state.phase == UpdatePhase::Error) {
                // A new start begins with the source that was used last.
                EXPECT_THAT(state.failures,
                            testing::Contains(updater::SourceFailure{fmt::format("127.0.0.1:{}", endless.port()),
                                                                     "更新包超过 8.0 MB 的上限，已放弃这个下载源"}));
                break;
            }
            // The part file may be absent at this moment. The error code keeps file_size from
            // throwing, and that round is skipped.
            std::error_code gone;
            const auto part = fs::file_size(rig.home / "cache/updates/tavik.tar.part", gone);
            if (!gone) {
                EXPECT_LE(part, rig.max_package_bytes);
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    const auto growth = peak_resident_bytes() - resting;
    RecordProperty("peak_growth_mib", std::to_string(growth >> 20));
    std::cout << fmt::format("{} downloads, {} MiB sent, slowest state {} ms, peak growth {} MiB\n", downloads,
                             endless.bytes_sent() >> 20, slowest.count(), growth >> 20);
    // One request for each start: a silent retry or a start that skipped this source would break
    // the equality.
    EXPECT_EQ(endless.requests(), static_cast<size_t>(downloads));
    EXPECT_LT(growth, max_growth_bytes);
    EXPECT_LT(slowest, patient(100ms));
}

}  // namespace
}  // namespace tavik::test
