#include "maintenance/directory_removal.h"

#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using maintenance::remove_dir_all_with_retries;

TEST(DirectoryRemoval, TakesTheTreeButNothingThatItLinksTo) {
    const TempHome home;
    home.write("profile/cache/entry", "x");
    home.write("outside/kept", "x");
    fs::create_directory_symlink(home / "outside", home / "profile/link");

    EXPECT_TRUE(remove_dir_all_with_retries(home / "profile"));
    EXPECT_FALSE(path_exists(home / "profile"));
    EXPECT_TRUE(path_exists(home / "outside/kept"));
    EXPECT_TRUE(remove_dir_all_with_retries(home / "profile"));
}

TEST(DirectoryRemoval, ReportsATreeThatStays) {
    std::stop_source exiting;
    exiting.request_stop();
    // Not even root can remove it.
    EXPECT_FALSE(remove_dir_all_with_retries("/proc/self/fdinfo", exiting.get_token()));
}

}  // namespace
}  // namespace tavik::test
