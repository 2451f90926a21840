#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folder_lock/mount/test_mount.h"
#include "folder_lock/volume.h"

// What programs expect of any file system, met through the mounted view: names, times and counts.
namespace tavik::test {
namespace {

class PosixView : public ::testing::Test {
protected:
    void SetUp() override { folder_lock::clear_dir_index_cache(); }

    TempHome home;
};

std::string repeated(std::string_view piece, size_t times) {
    std::string result;
    for (size_t i = 0; i < times; ++i) result += piece;
    return result;
}

/// The errno of each way to bring a name into a folder, 0 where it was taken.
std::vector<int> ways_in(const fs::path& folder, const std::string& name) {
    std::vector<int> errors;
    const int created = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    errors.push_back(created < 0 ? errno : 0);
    if (created >= 0) ::close(created);
    errors.push_back(::mkdir((folder / (name + "d")).c_str(), 0755) == 0 ? 0 : errno);
    errors.push_back(::rename((folder / "source").c_str(), (folder / name).c_str()) == 0 ? 0 : errno);
    return errors;
}

TEST_F(PosixView, RefusesNamesThatTheIndexCouldNotHoldAndKeepsTheFolderWhole) {
    TAVIK_REQUIRE_FUSE();
    TestMount test(home.path());
    const struct {
        std::string name;
        int error;
    } cases[] = {
        {repeated("x", 300), ENAMETOOLONG},
        {repeated("文", 86), ENAMETOOLONG},  // 258 bytes
        {"\xff\xfe.txt", EILSEQ},
    };
    for (const auto& [name, error] : cases) {
        must(write_file_atomically(test.view / "source", "moved"));
        EXPECT_EQ(ways_in(test.view, name), (std::vector<int>{error, error, error})) << name.size();
    }
    // 255 bytes fit: 85 characters of three bytes.
    EXPECT_EQ(ways_in(test.view, repeated("文", 85)), (std::vector<int>{0, ENAMETOOLONG, 0}));
    struct stat status {};
    EXPECT_EQ(::stat((test.view / repeated("y", 256)).c_str(), &status), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    test.stop();

    const auto report = must(folder_lock::verify_volume(volume_test_key(), "v", test.cipher, nullptr));
    EXPECT_TRUE(report.healthy);
    test.start();
    EXPECT_EQ(must(read_file(test.view / repeated("文", 85))), "moved");
}

}  // namespace
}  // namespace tavik::test
