#include <fstream>

#include "gate/local_paths.h"
#include "support/few_descriptors.h"
#include "support/places.h"
#include "support/results.h"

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
    const auto said = failure_of(paths.hold_files_to_hand_over(given));
    std::printf("3,000 files under a limit of 1,024 descriptors: %s\n", said.substr(0, 300).c_str());
    EXPECT_THAT(said, ::testing::StartsWith("参数无效: 一次交的文件太多：打开第 "));
    EXPECT_THAT(said, ::testing::HasSubstr("已到系统允许本程序同时打开的文件数上限（1024），请分几次交"));
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("不存在或不是文件")));
    EXPECT_EQ(must(paths.hold_files_to_hand_over({given.begin(), given.begin() + 500})).size(), 500u)
        << "fewer at once are held";
}

}  // namespace
}  // namespace tavik::test
