#include <fstream>
#include <future>

#include "gate/local_paths.h"
#include "support/few_descriptors.h"
#include "support/patience.h"
#include "support/places.h"
#include "support/results.h"
#include "support/stalled_share.h"

namespace tavik::test {
namespace {

// Each file named to be packed or encrypted is held open from the check to the act: 3,000 of them, past what the
// process may hold, were answered as missing although each one exists. The answer says what happened.
TEST(LocalPaths, FilesPastTheDescriptorLimitAreToldAsTooManyNotAsMissing) {
    TempHome home;
    const gate::LocalPaths paths{home.folders()};
    std::vector<std::string> given;
    fs::create_directories(home / "in");
    for (int n = 0; n < 3000; ++n) {
        // Written without a flush each: what is asked of them is only that they exist.
        const auto file = home / fmt::format("in/{:04}.txt", n);
        std::ofstream(file) << "x";
        given.push_back(file.native());
    }
    const FewDescriptors few(1024);
    const auto said = failure_of(paths.hold_files_to_hand_over(given, {}));
    std::printf("3,000 files under a limit of 1,024 descriptors: %s\n", said.substr(0, 300).c_str());
    EXPECT_THAT(said, ::testing::StartsWith("参数无效: 一次交的文件太多：打开第 "));
    EXPECT_THAT(said, ::testing::HasSubstr("已到系统允许本程序同时打开的文件数上限（1024），请分几次交"));
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("不存在或不是文件")));
    EXPECT_EQ(must(paths.hold_files_to_hand_over({given.begin(), given.begin() + 500}, {})).size(), 500u)
        << "fewer at once are held";
}

using Milliseconds = std::chrono::duration<double, std::milli>;

/// A hand-over's answer, once it came, and how long it took to come (after the stop, if there was one).
struct Timed {
    std::future<Result<std::vector<gate::HeldFile>>> answering;
    Milliseconds took;
    bool came = false;
};

Timed hand_over(const gate::LocalPaths& paths, const std::string& given, std::stop_source& stop,
                std::optional<Duration> stop_after = std::nullopt) {
    Timed timed;
    const auto began = std::chrono::steady_clock::now();
    timed.answering = std::async(std::launch::async, [&paths, given, token = stop.get_token()] {
        return paths.hold_files_to_hand_over({given}, token);
    });
    if (stop_after && timed.answering.wait_for(*stop_after) == std::future_status::timeout) stop.request_stop();
    const auto stopped = std::chrono::steady_clock::now();
    timed.came = timed.answering.wait_for(patient(10s)) == std::future_status::ready;
    timed.took = std::chrono::steady_clock::now() - (stop_after ? stopped : began);
    return timed;
}

// A file on a share that stopped answering: the look at its path waits in the kernel, where no stop reaches. The
// hand-over is refused once the path has not answered for a while, and ends at once when the call is stopped (by
// the quit, or the agent hanging up), however long the share stays silent.
TEST(LocalPaths, AHandOverOnAShareThatStoppedAnsweringEndsAfterItsWhileOrAtTheStop) {
    TempHome home;
    constexpr auto unanswered_after = 500ms;
    const gate::LocalPaths paths{home.folders(), unanswered_after};
    std::stop_source never;
    std::stop_source quit;
    // Before the share, which goes first: an answer that never came comes then.
    Timed refused;
    Timed stopped;
    std::optional<StalledShare> share(std::in_place, home / "share");
    const auto given = (share->path() / "report.pdf").native();

    refused = hand_over(paths, given, never);
    // It waits behind the first look, in the kernel.
    stopped = hand_over(paths, given, quit, 200ms);
    const auto looks_held = share->held();
    std::cout << fmt::format(
        "a path on a share that stopped answering: {} after {:.0f} ms (its while is {} ms), {} {:.0f} ms after the "
        "stop; the share holds {} look unanswered\n",
        refused.came ? "refused" : "no answer", refused.took.count(), unanswered_after.count(),
        stopped.came ? "cancelled" : "no answer", stopped.took.count(), looks_held);
    ASSERT_TRUE(refused.came && stopped.came) << "the hand-over waited for the share";
    EXPECT_EQ(
        failure_of(refused.answering.get()),
        fmt::format("参数无效: 路径 {} 在 0.5 秒内没有响应（它所在的网络共享或挂载可能已断开），请确认它可以访问后重试",
                    given));
    EXPECT_GE(refused.took, unanswered_after);
    EXPECT_EQ(failure_of(stopped.answering.get()), "操作已取消");
    EXPECT_GE(looks_held, 1u) << "the share answered";

    EXPECT_FALSE(gate::LocalPaths::looks_end_within(0ms)) << "a look that the kernel holds counts until it is let go";
    share.reset();
    EXPECT_TRUE(gate::LocalPaths::looks_end_within(patient(10s)));
}

}  // namespace
}  // namespace tavik::test
