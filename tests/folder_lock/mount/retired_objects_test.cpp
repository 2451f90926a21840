#include <fcntl.h>
#include <unistd.h>

#include <fmt/ranges.h>

#include <iostream>

#include "folder_lock/mount/test_mount.h"
#include "folder_lock/volume/restore.h"
#include "folder_lock/volume/volume.h"

// What a removal or a rename over a file retires stays on the disk until what replaced it is there too.
namespace tavik::test {
namespace {

void write_synced(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
}

/// The files of a volume as a restore reads them, "name=bytes" each, or why it doesn't read.
std::string restored(const fs::path& cipher, const fs::path& target) {
    folder_lock::clear_dir_index_cache();
    if (const auto done = folder_lock::restore_volume_files(volume_test_key(), cipher, target, nullptr); !done) {
        return "unreadable: " + done.error().message();
    }
    std::string files;
    for (const auto& name : names_in(target)) files += fmt::format("{}={} ", name, must(read_file(target / name)));
    return files;
}

TEST(RetiredObjects, AFileRenamedOverAnotherBeforeItsFirstWriteBackLeavesTheOtherOneOnTheDiskUntilThen) {
    TAVIK_REQUIRE_FUSE();
    const TempHome home;
    TestMount test(home.path());
    write_synced(test.view / "doc", "old");
    write_synced(test.view / "gone", "removed");
    ASSERT_EQ(::unlink((test.view / "gone").c_str()), 0);
    // Written and renamed over the document while still open: nothing of it has been written back.
    const int held = ::open((test.view / "doc.tmp").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::write(held, "new", 3), 3);
    ASSERT_EQ(::rename((test.view / "doc.tmp").c_str(), (test.view / "doc").c_str()), 0);
    must(test.mount->volume().checkpoint());
    // A power loss now leaves what the save left: the saved indexes and the blobs, and an empty journal.
    fs::copy(test.cipher, home / "image", fs::copy_options::recursive);
    const auto after_power_loss = restored(home / "image", home / "restored");
    std::cout << "after a power loss before the close: " << after_power_loss << "\n";
    EXPECT_EQ(after_power_loss, "doc=old ");

    ::close(held);
    test.stop();
    // Nothing retired outlives the mount: no object is left that no index names.
    const auto unreferenced = must(folder_lock::find_unreferenced(volume_test_key(), test.cipher));
    EXPECT_TRUE(unreferenced.orphans.empty()) << fmt::format("{}", fmt::join(unreferenced.orphans, ", "));
    EXPECT_EQ(restored(test.cipher, home / "after"), "doc=new ");
}

}  // namespace
}  // namespace tavik::test
