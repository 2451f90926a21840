#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "folder_lock/mount/test_mount.h"

// A damaged blob fails each open with EIO, and costs the program that serves the folder nothing each time: an
// indexer or a backup that retries it would otherwise use up the descriptors that later saves need.
namespace tavik::test {
namespace {

constexpr int opens = 2000;
/// Within a byte of the header's start the magic lies; past it, the sealed file key, which no longer opens.
constexpr off_t damaged_byte = 40;

size_t descriptors_of(pid_t pid) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(fmt::format("/proc/{}/fd", pid)), {}));
}

TEST(DamagedBlob, OpenedTwoThousandTimesCostsTheMountNoDescriptorAndALaterSaveIsKept) {
    TAVIK_REQUIRE_FUSE();
    const TempHome home;
    const auto cipher = home / "vault.tvkvault";
    const auto view = home / "vault";
    must(create_private_folders(cipher));
    must(create_folders(view));
    {
        MountWorker worker(cipher, view);
        must(write_file_atomically(view / "damaged.txt", patterned(100000)));
    }
    const auto blob = cipher / entry_named(volume_test_key(), cipher, "damaged.txt").i;
    {
        const UniqueFd file(::open(blob.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(file);
        char byte = 0;
        ASSERT_EQ(::pread(file.get(), &byte, 1, damaged_byte), 1);
        byte = static_cast<char>(byte ^ 0x5a);
        ASSERT_EQ(::pwrite(file.get(), &byte, 1, damaged_byte), 1);
    }

    MountWorker worker(cipher, view);
    const auto before = descriptors_of(worker.pid());
    int refused = 0;
    for (int n = 0; n < opens; ++n) {
        const int fd = ::open((view / "damaged.txt").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == EIO) ++refused;
        if (fd >= 0) ::close(fd);
    }
    const auto after = descriptors_of(worker.pid());
    std::cout << fmt::format(
        "{} opens of the damaged file, {} refused with EIO; the mount held {} descriptors before "
        "and {} after\n",
        opens, refused, before, after);
    EXPECT_EQ(refused, opens);
    // A leak costs one a failed open; what the mount's own threads hold for a moment is a few.
    EXPECT_LT(after, before + 16);

    must(write_file_atomically(view / "new.txt", "kept"));
    worker.stop();
    MountWorker again(cipher, view);
    EXPECT_EQ(must(read_file(view / "new.txt")), "kept");
}

}  // namespace
}  // namespace tavik::test
