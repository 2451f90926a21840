#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>

#include "folder_lock/mount/volume_fs.h"
#include "folder_lock/test_volume.h"
#include "support/thread_time.h"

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

/// A folder of `files` files and `timed` empty folders, as a lock run leaves it. The files' blobs are written only
/// `with_blobs`, and then of a few bytes: nothing timed reads them.
void fill(const fs::path& cipher, int files, bool with_blobs = false) {
    must(create_private_folders(cipher));
    folder_lock::DirIndex index;
    index.e.reserve(static_cast<size_t>(files + timed));
    for (int n = 0; n < files; ++n) {
        index.e.push_back(
            {file_name(n), folder_lock::new_blob_id(), folder_lock::DirEntryKind::File, 2048, 1700000000, 0, 0600});
        if (with_blobs) std::ofstream(cipher / index.e.back().i) << "some bytes";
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

/// The median of `timed` steps, in microseconds of this thread's processor time: each step runs on this thread, and
/// on a busy machine the time from its start to its end also holds other programs' turns on the processor.
template <class Step>
double median_micros(Step&& step) {
    std::vector<double> times;
    for (int n = 0; n < timed; ++n) {
        const auto start = thread_milliseconds();
        step(n);
        times.push_back((thread_milliseconds() - start) * 1e3);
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
        std::cout << fmt::format(
            "{}: {:.1f} µs of processor time among 1,000, {:.1f} µs among 100,000 ({:.2f} times)\n", row.step,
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
    /// The same in this thread's processor time, where each step runs unless it waits for a save.
    double renamed_here = 0, moved_here = 0;
};

/// Microseconds since some moment, of the wall clock and of this thread's processor time.
struct Moment {
    double wall =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
    double here = thread_milliseconds() * 1e3;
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
    std::vector<double> renamed, moved, renamed_here, moved_here;
    for (int n = 0; n < folder_steps; ++n) {
        changed(n);
        const Moment start;
        EXPECT_TRUE(volume->rename(root_ino, folder_name(n), root_ino, "renamed-" + folder_name(n), 0));
        const Moment end;
        renamed.push_back(end.wall - start.wall);
        renamed_here.push_back(end.here - start.here);
    }
    for (int n = 0; n < folder_steps; ++n) {
        changed(folder_steps + n);
        const auto name = "renamed-" + folder_name(n);
        const Moment start;
        EXPECT_TRUE(volume->rename(root_ino, name, target, name, 0));
        EXPECT_TRUE(volume->rename(target, name, root_ino, name, 0));
        const Moment end;
        moved.push_back((end.wall - start.wall) / 2);
        moved_here.push_back((end.here - start.here) / 2);
    }
    must(volume->close());
    return {median_of(std::move(renamed)), median_of(std::move(moved)), median_of(std::move(renamed_here)),
            median_of(std::move(moved_here))};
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
}

// Its verdict compares two pieces of code, which a sanitizer slows unlike (under AddressSanitizer a move cost 8
// renames, against 1.7 to 2.9 here): apart from the costs at two sizes above, so that those are still judged under it.
// In this thread's processor time, where both run with no save: the renames are timed before the moves, and on a busy
// machine the other programs' turns grew between the two (5.76 times from start to end, once, at a load of 100).
TEST(TreeCosts, AFolderMovedToAnotherParentCostsAFewRenamesAndNoSaveOfTheRest) {
    const TempHome home;
    const auto small = folder_moves_in(home / "small.tvkvault", 1'000, std::chrono::hours(1));
    std::cout << fmt::format(
        "among 1,000 files a move to another parent costs {:.2f} times a rename in processor time ({:.1f} and {:.1f} "
        "µs), {:.2f} times from start to end\n",
        small.moved_here / small.renamed_here, small.moved_here, small.renamed_here, small.moved / small.renamed);
    EXPECT_LT(small.moved_here / small.renamed_here, largest_move_ratio);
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
constexpr int sync_rounds = 5;
constexpr double largest_sync_ratio = 8;

/// How long an fsync holds the folder for, in milliseconds: from its start to its end, and what its thread did
/// meanwhile, which no other program's turn on the processor adds to.
struct Hold {
    double wall = 0;
    double work = 0;
};

/// After `unlinked` unlinks of files whose blobs must go, or as many renames of the same files to new names, which
/// retire nothing: the journal takes as many records either way.
Hold sync_after(const fs::path& cipher, bool unlinking) {
    fill(cipher, unlinked, true);
    auto volume =
        must(VolumeFs::open(volume_test_key(), cipher, folder_lock::mount::deepest_folder, std::chrono::hours(1)));
    for (int n = 0; n < unlinked; ++n) {
        if (unlinking) {
            EXPECT_TRUE(volume->remove_file(root_ino, file_name(n)));
        } else {
            EXPECT_TRUE(volume->rename(root_ino, file_name(n), root_ino, "renamed-" + file_name(n), 0));
        }
    }
    // The volume's lock is held from the fsync's start to its end: every request to the folder waits so long.
    const auto start = std::chrono::steady_clock::now();
    const auto work_before = thread_milliseconds();
    EXPECT_TRUE(volume->sync_folder());
    const Hold held{std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                    thread_milliseconds() - work_before};
    must(volume->close());
    // Removed by the end, all the same, and only those.
    const auto blobs = std::ranges::count_if(fs::directory_iterator(cipher), [](const fs::directory_entry& entry) {
        return entry.is_regular_file() && entry.path().filename().native().size() == 32;
    });
    EXPECT_EQ(blobs, unlinking ? 0 : unlinked);
    fs::remove_all(cipher);
    return held;
}

TEST(TreeCosts, AnFsyncAfter20000UnlinksHoldsTheFolderNoLongerForTheBlobsThatGo) {
    // In memory: what the folder is held for, without the disk's flush of the journal, which is the same for both
    // and on a shared disk swings from a tenth of a millisecond to a hundred.
    const auto memory = must(TempFolder::create_in("/dev/shm", "tavik-tree-costs"));
    // In turn, each first every other round, so that whatever else the machine does weighs on both alike.
    std::vector<Hold> unlinks, renames;
    for (int round = 0; round < sync_rounds; ++round) {
        for (const bool unlinking : {round % 2 == 0, round % 2 != 0}) {
            (unlinking ? unlinks : renames).push_back(sync_after(memory.path() / "volume.tvkvault", unlinking));
        }
    }
    const auto values = [](const std::vector<Hold>& holds, double Hold::*of) {
        std::vector<double> taken;
        for (const auto& hold : holds) taken.push_back(hold.*of);
        std::ranges::sort(taken);
        return taken;
    };
    // Under the lock the retired blobs are handed to the remover by folder, and removed after it. Removed under it, as
    // they once were, an fsync held the folder hundreds of times as long; decided one by one, 50 times the work. Each
    // is judged by its shortest round: whatever else the machine does (a turn of another program on the processor, a
    // page read back in) only adds to a round, while what the fsync does lengthens every one.
    for (const auto& [what, of] : {std::pair{"from start to end", &Hold::wall}, std::pair{"its work", &Hold::work}}) {
        const auto with = values(unlinks, of);
        const auto without = values(renames, of);
        const auto ratio = with.front() / without.front();
        std::cout << fmt::format(
            "an fsync holds the folder, {}: {:.3f} ms after 20,000 unlinks whose blobs go (to {:.3f}, median {:.3f}), "
            "{:.3f} ms after 20,000 renames that retire nothing (to {:.3f}, median {:.3f}): {:.2f} times, the shortest "
            "of {} rounds\n",
            what, with.front(), with.back(), median_of(with), without.front(), without.back(), median_of(without),
            ratio, sync_rounds);
        EXPECT_LT(ratio, largest_sync_ratio) << what;
    }
}

}  // namespace
}  // namespace tavik::test
