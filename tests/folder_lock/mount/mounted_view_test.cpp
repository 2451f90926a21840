#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folder_lock/mount/test_mount.h"

namespace tavik::test {
namespace {

class MountedView : public ::testing::Test {
protected:
    void SetUp() override { folder_lock::clear_dir_index_cache(); }

    TempHome home;
};

TEST_F(MountedView, KeepsFilesFoldersAndRenamesAcrossAMountAndOnlyCipherOnDisk) {
    TAVIK_REQUIRE_FUSE();
    TestMount test(home.path());
    must(write_file_atomically(test.view / "a.txt", "secret words"));
    fs::create_directories(test.view / "d1/d2");
    must(write_file_atomically(test.view / "d1/d2/b.txt", patterned(100000)));
    fs::rename(test.view / "d1/d2/b.txt", test.view / "d1/c.txt");
    fs::rename(test.view / "d1", test.view / "moved");
    test.stop();

    EXPECT_TRUE(names_in(test.view).empty());
    EXPECT_FALSE(fs::exists(test.cipher / folder_lock::journal_file_name));
    for (const auto& entry : fs::recursive_directory_iterator(test.cipher)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(must(read_file(entry.path())).find("secret words"), std::string::npos);
        }
    }
    test.start();
    EXPECT_EQ(must(read_file(test.view / "a.txt")), "secret words");
    EXPECT_EQ(must(read_file(test.view / "moved/c.txt")), patterned(100000));
    EXPECT_EQ(names_in(test.view / "moved"), (std::vector<std::string>{"c.txt", "d2"}));
}

}  // namespace
}  // namespace tavik::test
