#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "folder_lock/mount/volume_fs.h"
#include "folder_lock/test_volume.h"

// A rename, an unlink and an rmdir cost what they touch, not what their folder holds: each is timed in a folder of
// 100,000 entries beside the same in one of 1,000, in the same run.
namespace tavik::test {
namespace {

using folder_lock::mount::root_ino;
using folder_lock::mount::VolumeFs;

constexpr int timed = 300;
/// What a folder 100 times larger may cost, each step against the small folder's: a map of 100,000 names misses
/// the processor's caches more often than one of 1,000, and that is all it may add.
constexpr double largest_ratio = 3;

std::string file_name(int n) {
    return fmt::format("file-{:06}.txt", n);
}

std::string folder_name(int n) {
    return fmt::format("folder-{:03}", n);
}

/// A folder of `files` files and `timed` empty folders, as a lock run leaves it. The files' blobs are not written:
/// nothing timed reads them.
void fill(const fs::path& cipher, int files) {
    folder_lock::DirIndex index;
    index.e.reserve(static_cast<size_t>(files + timed));
    for (int n = 0; n < files; ++n) {
        index.e.push_back(
            {file_name(n), folder_lock::new_blob_id(), folder_lock::DirEntryKind::File, 2048, 1700000000, 0, 0600});
    }
    for (int n = 0; n < timed; ++n) {
        const auto id = folder_lock::new_blob_id();
        must(create_private_folders(cipher / id));
        index.e.push_back({folder_name(n), id, folder_lock::DirEntryKind::Dir, 0, 1700000000, 0, 0700});
    }
    must(folder_lock::save_dir_index(volume_test_key(), cipher, index));
}

struct Costs {
    double rename = 0;  ///< Median microseconds of one rename over an existing file.
    double unlink = 0;
    double rmdir = 0;
};

double median_of(std::vector<double> times) {
    std::ranges::nth_element(times, times.begin() + static_cast<ptrdiff_t>(times.size() / 2));
    return times[times.size() / 2];
}

template <class Step>
double median_micros(Step&& step) {
    std::vector<double> times;
    for (int n = 0; n < timed; ++n) {
        const auto start = std::chrono::steady_clock::now();
        step(n);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return median_of(std::move(times));
}

Costs costs_in(const fs::path& cipher, int files) {
    fill(cipher, files);
    // No save of the indexes while the steps are timed.
    auto volume =
        must(VolumeFs::open(volume_test_key(), cipher, folder_lock::mount::deepest_folder, std::chrono::hours(1)));
    Costs costs;
    costs.rename = median_micros(
        [&](int n) { EXPECT_TRUE(volume->rename(root_ino, file_name(2 * n), root_ino, file_name(2 * n + 1), 0)); });
    costs.unlink = median_micros([&](int n) { EXPECT_TRUE(volume->remove_file(root_ino, file_name(2 * timed + n))); });
    costs.rmdir = median_micros([&](int n) { EXPECT_TRUE(volume->remove_folder(root_ino, folder_name(n))); });
    must(volume->close());
    return costs;
}

TEST(TreeCosts, RenamesUnlinksAndRmdirsInAFolderOf100000CostWhatTheyDoInOneOf1000) {
    const TempHome home;
    const auto small = costs_in(home / "small.tvkvault", 1'000);
    const auto large = costs_in(home / "large.tvkvault", 100'000);
    const struct {
        const char* step;
        double small, large;
    } rows[] = {{"rename over a file", small.rename, large.rename},
                {"unlink", small.unlink, large.unlink},
                {"rmdir", small.rmdir, large.rmdir}};
    for (const auto& row : rows) {
        std::cout << fmt::format("{}: {:.1f} µs among 1,000, {:.1f} µs among 100,000 ({:.2f} times)\n", row.step,
                                 row.small, row.large, row.large / row.small);
        EXPECT_LT(row.large / row.small, largest_ratio) << row.step;
    }
}

/// Folders renamed, and moved there and back, in each volume.
constexpr int folder_steps = 150;
/// A move to another parent renames a cipher folder and changes two folders' entries, where a rename changes one.
constexpr double largest_move_ratio = 5;

struct FolderMoveCosts {
    double renamed = 0;  ///< Median microseconds of a folder renamed in its parent.
    double moved = 0;    ///< Of a folder moved into another parent and back.
};

/// Folders renamed and moved beside `files` files, each move after a change to the large folder (a file made in it),
/// as a program that works in a tree moves folders while the tree changes. `save_every`: how often the indexes are
/// saved meanwhile; at 0 one save follows another, so that a step comes while one runs.
FolderMoveCosts folder_moves_in(const fs::path& cipher, int files, std::chrono::milliseconds save_every) {
    fill(cipher, files);
    auto volume = must(VolumeFs::open(volume_test_key(), cipher, folder_lock::mount::deepest_folder, save_every));
    const auto made = volume->make_folder(root_ino, "target", 0700);
    if (!made) throw std::runtime_error(std::strerror(made.error()));
    const auto target = made->ino;
    const auto changed = [&](int n) {
        auto created = volume->create(root_ino, fmt::format("new-{}-{:06}", files, n), 0600, true);
        ASSERT_TRUE(created);
        EXPECT_TRUE(volume->release(created->second));
    };
    std::vector<double> renamed, moved;
    for (int n = 0; n < folder_steps; ++n) {
        changed(n);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(volume->rename(root_ino, folder_name(n), root_ino, "renamed-" + folder_name(n), 0));
        renamed.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    for (int n = 0; n < folder_steps; ++n) {
        changed(folder_steps + n);
        const auto name = "renamed-" + folder_name(n);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(volume->rename(root_ino, name, target, name, 0));
        EXPECT_TRUE(volume->rename(target, name, root_ino, name, 0));
        moved.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                        2);
    }
    must(volume->close());
    return {median_of(std::move(renamed)), median_of(std::move(moved))};
}

TEST(TreeCosts, AFolderRenamedOrMovedCostsWhatItTouchesAmong100000FilesAndWhileASaveRuns) {
    const TempHome home;
    const auto small = folder_moves_in(home / "small.tvkvault", 1'000, std::chrono::hours(1));
    const auto large = folder_moves_in(home / "large.tvkvault", 100'000, std::chrono::hours(1));
    const auto saving = folder_moves_in(home / "saving.tvkvault", 100'000, std::chrono::milliseconds(0));
    const struct {
        const char* step;
        double small, large, saving;
    } rows[] = {{"a folder renamed", small.renamed, large.renamed, saving.renamed},
                {"a folder moved to another parent", small.moved, large.moved, saving.moved}};
    for (const auto& row : rows) {
        std::cout << fmt::format(
            "{}: {:.1f} µs among 1,000 files, {:.1f} µs among 100,000 ({:.2f} times), {:.1f} µs among 100,000 while "
            "the indexes are saved ({:.2f} times)\n",
            row.step, row.small, row.large, row.large / row.small, row.saving, row.saving / row.small);
        EXPECT_LT(row.large / row.small, largest_ratio) << row.step;
        EXPECT_LT(row.saving / row.small, largest_ratio) << row.step;
    }
    // And no save of the rest.
    std::cout << fmt::format("among 1,000 files a move to another parent costs {:.2f} times a rename\n",
                             small.moved / small.renamed);
    EXPECT_LT(small.moved / small.renamed, largest_move_ratio);
}

TEST(TreeCosts, WhatRemovalsLeaveKeepsItsOrderInTheSavedIndexAndEveryNameIsFoundAgain) {
    const TempHome home;
    const auto cipher = home / "order.tvkvault";
    constexpr int files = 400;
    fill(cipher, files);
    std::vector<std::string> expected;
    {
        auto volume = must(VolumeFs::open(volume_test_key(), cipher));
        // Enough gaps that they are closed up between the removals.
        for (int n = 0; n < files; ++n) {
            if (n % 3 != 0) {
                EXPECT_TRUE(volume->remove_file(root_ino, file_name(n)));
            }
        }
        for (int n = 0; n < timed; n += 2) EXPECT_TRUE(volume->remove_folder(root_ino, folder_name(n)));
        EXPECT_TRUE(volume->rename(root_ino, file_name(0), root_ino, "renamed", 0));
        for (int n = 3; n < files; n += 3) {
            EXPECT_TRUE(volume->lookup(root_ino, file_name(n))) << file_name(n);
            expected.push_back(file_name(n));
        }
        for (int n = 1; n < timed; n += 2) expected.push_back(folder_name(n));
        // A rename within a folder puts the entry at the end.
        expected.push_back("renamed");
        EXPECT_FALSE(volume->lookup(root_ino, file_name(1)));
        must(volume->close());
    }
    folder_lock::clear_dir_index_cache();
    std::vector<std::string> saved;
    for (const auto& entry : must(folder_lock::load_dir_index(volume_test_key(), cipher))->e) saved.push_back(entry.n);
    EXPECT_EQ(saved, expected);
}

constexpr int unlinked = 20'000;
constexpr double largest_sync_ratio = 8;

/// Milliseconds that an fsync holds the folder for, once `unlinked` files were removed: files written through the
/// volume, each with its blob, or entries of an index whose blobs are not there, which cost their removal nothing.
double sync_after_unlinking(const fs::path& cipher, bool with_blobs) {
    if (with_blobs) {
        must(create_private_folders(cipher));
    } else {
        fill(cipher, unlinked);
    }
    auto volume =
        must(VolumeFs::open(volume_test_key(), cipher, folder_lock::mount::deepest_folder, std::chrono::hours(1)));
    for (int n = 0; with_blobs && n < unlinked; ++n) {
        auto created = volume->create(root_ino, file_name(n), 0600, true);
        if (!created) throw std::runtime_error(std::strerror(created.error()));
        EXPECT_TRUE(volume->write(created->second, 0, "some bytes"));
        EXPECT_TRUE(volume->release(created->second));
    }
    EXPECT_TRUE(volume->sync_folder());
    for (int n = 0; n < unlinked; ++n) EXPECT_TRUE(volume->remove_file(root_ino, file_name(n)));
    // The volume's lock is held from the fsync's start to its end: every request to the folder waits so long.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(volume->sync_folder());
    const auto held = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    must(volume->close());
    // Removed by the end, all the same.
    EXPECT_TRUE(std::ranges::none_of(fs::directory_iterator(cipher), [](const fs::directory_entry& entry) {
        return entry.is_regular_file() && entry.path().filename().native().size() == 32;
    }));
    return held;
}

TEST(TreeCosts, AnFsyncAfter20000UnlinksHoldsTheFolderNoLongerForTheBlobsThatGo) {
    const TempHome home;
    const auto without = sync_after_unlinking(home / "without.tvkvault", false);
    const auto with = sync_after_unlinking(home / "with.tvkvault", true);
    std::cout << fmt::format(
        "an fsync after 20,000 unlinks: {:.2f} ms with their blobs to remove, {:.2f} ms without ({:.2f} times)\n", with,
        without, with / without);
    // The blobs are handed to the remover under the lock, and removed after it; removed under it, as they were, the
    // fsync held the folder 30 times as long. What is left is the disk's own: the journal's flush beside a folder of
    // 20,000 blobs.
    EXPECT_LT(with / without, largest_sync_ratio);
}

}  // namespace
}  // namespace tavik::test
