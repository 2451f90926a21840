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

// Descriptors into the mount are held by `UniqueFd`: one left open by a failing check would keep the session,
// which this process serves, and its exit would wait on it for good.
void write_synced(const fs::path& path, std::string_view bytes) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd) << std::strerror(errno);
    ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_EQ(::fsync(fd.get()), 0);
}

/// The cipher folder as it stands, while the mount's remover may still delete what the save retired: an entry that
/// goes while it is copied is one that a power loss at that moment would not have left either.
void copy_as_it_stands(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    std::error_code error;
    for (fs::recursive_directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code gone;
        const auto target = to / fs::relative(entry->path(), from);
        if (entry->is_directory(gone)) {
            fs::create_directories(target);
        } else if (!fs::copy_file(entry->path(), target, gone) && gone != std::errc::no_such_file_or_directory) {
            throw fs::filesystem_error("cannot copy", entry->path(), target, gone);
        }
    }
    if (error) throw fs::filesystem_error("cannot walk", from, error);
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
    UniqueFd held(::open((test.view / "doc.tmp").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(held);
    ASSERT_EQ(::write(held.get(), "new", 3), 3);
    ASSERT_EQ(::rename((test.view / "doc.tmp").c_str(), (test.view / "doc").c_str()), 0);
    must(test.mount->volume().checkpoint());
    // A power loss now leaves what the save left: the saved indexes and the blobs, and an empty journal.
    copy_as_it_stands(test.cipher, home / "image");
    const auto after_power_loss = restored(home / "image", home / "restored");
    std::cout << "after a power loss before the close: " << after_power_loss << "\n";
    EXPECT_EQ(after_power_loss, "doc=old ");

    held = UniqueFd();
    test.stop();
    // Nothing retired outlives the mount: no object is left that no index names.
    const auto unreferenced = must(folder_lock::find_unreferenced(volume_test_key(), test.cipher));
    EXPECT_TRUE(unreferenced.orphans.empty()) << fmt::format("{}", fmt::join(unreferenced.orphans, ", "));
    EXPECT_EQ(restored(test.cipher, home / "after"), "doc=new ");
}

}  // namespace
}  // namespace tavik::test
