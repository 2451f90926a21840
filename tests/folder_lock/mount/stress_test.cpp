#include "folder_lock/mount/test_mount.h"

// stress-ng's file-system stressors on a mounted folder: each must finish without a failure.
namespace tavik::test {
namespace {

TEST(MountStress, FileSystemStressorsRunWithoutFailures) {
    TAVIK_REQUIRE_FUSE();
    folder_lock::clear_dir_index_cache();
    const char* seconds = std::getenv("TAVIK_STRESS_SECONDS");
    TempHome home;
    TestMount test(home.path());
    const auto output = run_process(
        {.program = "stress-ng",
         .args = {"--temp-path", test.view.native(), "--timeout", seconds != nullptr ? seconds : "3", "--verify",
                  "--metrics-brief", "--dir", "2", "--dentry", "2", "--filename", "1", "--rename", "2", "--hdd", "2",
                  "--hdd-bytes", "8M", "--seek", "2", "--seek-size", "16M", "--readahead", "1", "--readahead-bytes",
                  "8M", "--fallocate", "1", "--fallocate-bytes", "8M",
                  // Not --io: it opens every mount point of the machine over
                  // and over, which keeps other folders mounted meanwhile busy.
                  "--sync-file", "1", "--sync-file-bytes", "8M"}},
        {.timeout = 1800s});
    ASSERT_TRUE(output) << output.error().text;
    EXPECT_TRUE(output->status.success()) << output->out << output->err;
    EXPECT_EQ(output->err.find("fail"), std::string::npos) << output->err;
}

}  // namespace
}  // namespace tavik::test
