// The whole program killed at random moments of an update's download: a package that was cut off is never taken for a
// whole one at the next start, and the download goes on until the package is whole. TAVIK_KILL_ROUNDS and
// TAVIK_KILL_SEED work as in the other kill tests.

#include <random>
#include <thread>

#include "base/product.h"
#include "e2e/kill_rounds.h"
#include "support/driver.h"
#include "updater/test_updater.h"

namespace tavik::test {
namespace {

class UpdateKills : public testing::Test {
protected:
    UpdateKills() {
        const auto signature = keys_.sign(home_.write("signed.tar", package_));
        server_.on("GET", "/r2/latest.json",
                   Reply::json({{"version", "99.0.0"},
                                {"platforms",
                                 {{updater::platform_key(),
                                   {{"url", server_.url("/r2/v99.0.0/tavik.tar")}, {"signature", signature}}}}}}));
        // A mirror with ranges that stops sending at `stall_at_` of the whole package, until the client hangs up.
        server_.on("GET", "/r2/v99.0.0/tavik.tar", [this](const ReceivedRequest& request) {
            const auto range = request.header("range");
            const size_t start = range ? std::stoull(range->substr(6)) : 0;
            if (start >= package_.size()) {
                return Reply{.status = 416, .headers = {{"Content-Range", fmt::format("bytes */{}", package_.size())}}};
            }
            const auto reply = ranged(package_, request);
            const size_t stall = stall_at_;
            return stall > start ? reply.stalled_after(stall - start) : reply;
        });
    }

    Driver start() const {
        return Driver(home_, {"--service", "update-r2=" + server_.url("/r2"), "--service",
                              "update-gitee=" + server_.url("/gitee"), "--update-key", keys_.public_key()});
    }

    fs::path cache() const { return home_.folders().cache / product_identifier / "updates"; }

    TempHome home_;
    Keys keys_;
    const std::string package_ = package_bytes(home_, "99.0.0", 8 << 20);
    std::atomic<size_t> stall_at_ = 0;
    /// Last, so that it stops before what its handler reads goes.
    HttpServer server_;
};

TEST_F(UpdateKills, AHalfWrittenPackageIsNeverTakenForComplete) {
    const auto run_seed = kill_seed();
    SCOPED_TRACE(fmt::format("TAVIK_KILL_SEED={}", run_seed));
    std::mt19937_64 random(run_seed);
    int partial = 0;
    int ready = 0;
    for (int round = 0; round < kill_rounds(); ++round) {
        // Most rounds stall somewhere in the package; some let it through, so that a kill can land in the check of
        // a whole package, and a later start finds it ready.
        stall_at_ = random() % 4 == 0 ? package_.size() : random() % package_.size();
        Driver program = start();
        const auto checked = program.call("updater_check", {{"autoDownload", false}});
        if (checked.at("phase") == "ready") {
            ++ready;
            ASSERT_TRUE(must(read_file(cache() / "tavik.tar")) == package_) << "a package was taken for whole";
            program.kill();
            fs::remove_all(cache());
            continue;
        }
        ASSERT_EQ(checked.at("phase"), "available") << dump_json(checked);
        program.call("updater_start");
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 150'000));
        program.kill();
        const auto part = cache() / "tavik.tar.part";
        partial += fs::exists(part) && fs::file_size(part) < package_.size();
    }
    std::cout << fmt::format("{} kills left part of the package, {} starts found a whole one\n", partial, ready);

    stall_at_ = 0;
    const auto program = start();
    program.call("updater_check", {{"autoDownload", true}});
    ASSERT_TRUE(eventually([&] { return program.call("updater_state").at("phase") == "ready"; }, 60s));
    EXPECT_TRUE(must(read_file(cache() / "tavik.tar")) == package_);
}

}  // namespace
}  // namespace tavik::test
