#include "base/folder_tree.h"

#include <fcntl.h>

#include <iostream>

#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

size_t open_descriptors() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

/// A chain of folders, each holding files and a folder with files of its own beside the next link, so that a walk
/// comes back up to many folders that it let go of and has more to read there.
std::set<std::string> write_tree(const TempHome& home, int depth) {
    std::set<std::string> paths;
    std::string at = "t";
    for (int level = 0; level < depth; ++level) {
        for (const auto* name : {"a", "b", "side/c", "side/d"}) {
            home.write(fmt::format("{}/{}", at, name), name);
            paths.insert(fmt::format("{}/{}", at, name));
        }
        paths.insert(at + "/side");
        at += "/n";
        paths.insert(at);
    }
    fs::create_directories(home / at);
    return paths;
}

TEST(FolderTree, MeetsEveryEntryOnceParentsFirstInAFixedNumberOfDescriptors) {
    const TempHome home;
    auto expected = write_tree(home, 60);
    expected.erase("t");
    const auto before = open_descriptors();
    std::vector<std::string> above{"t"};
    std::multiset<std::string> met;
    std::vector<std::string> left;
    size_t most_open = 0;
    const TreeVisit visit{
        .entry =
            [&](const TreeEntry& entry) {
                above.resize(entry.depth + 1);
                const auto path = fmt::format("{}/{}", above.back(), entry.name);
                met.insert(path);
                most_open = std::max(most_open, open_descriptors());
                // A walk that read a folder again from its start would go round forever.
                if (!S_ISDIR(entry.info.st_mode) || met.size() > 2 * expected.size()) return false;
                above.push_back(path);
                return true;
            },
        .left =
            [&](const TreeEntry& entry) {
                const auto path = fmt::format("{}/{}", above[entry.depth], entry.name);
                EXPECT_TRUE(met.contains(path)) << "left before it was met: " << path;
                left.push_back(path);
            },
    };
    must(walk_folder_tree(home / "t", visit));
    EXPECT_EQ(std::set<std::string>(met.begin(), met.end()), expected);
    EXPECT_EQ(met.size(), expected.size()) << "each entry once";
    EXPECT_EQ(left.size(), 60u * 2) << "each folder left once";
    EXPECT_LE(most_open - before, 20u) << "60 levels deep";
    EXPECT_EQ(open_descriptors(), before);
}

TEST(FolderTree, RemovesTreesWhateverTheirDepthAndRights) {
    const TempHome home;
    write_tree(home, 60);
    fs::permissions(home / "t/n/n/side", fs::perms::none);
    fs::permissions(home / "t/n", fs::perms::owner_read | fs::perms::owner_exec);
    must(remove_folder_tree(home / "t"));
    EXPECT_FALSE(path_exists_or_link(home / "t"));
    must(remove_folder_tree(home / "t"));  // nothing there is success
}

TEST(FolderTree, AFolderSwappedForALinkAfterTheWalkLookedGivesNoRightsToWhatTheLinkLeadsTo) {
    const TempHome home;
    const auto outside = home.write("outside/theirs.txt", "not ours to change");
    fs::permissions(outside, fs::perms::owner_read);
    fs::create_directories(home / "tree/locked");
    fs::permissions(home / "tree/locked", fs::perms::owner_read);
    const UniqueFd tree(::open((home / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(tree);
    const auto mode_of = [](const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t{07777};
    };

    // As the walk met it: a folder without rights.
    struct stat met {};
    ASSERT_EQ(::fstatat(tree.get(), "locked", &met, AT_SYMLINK_NOFOLLOW), 0);
    const std::string name = "locked";
    // Swapped before its rights are given: the name now leads elsewhere, through a link and as a folder too.
    fs::remove(home / "tree/locked");
    fs::create_symlink(outside, home / "tree/locked");
    const bool through_link = make_folder_ours({tree.get(), name, met, 0});
    std::cout << "[ figures  ] the file a swapped-in link leads to: mode " << fmt::format("{:o}", mode_of(outside))
              << " (was 400)\n";
    EXPECT_FALSE(through_link);
    EXPECT_EQ(mode_of(outside), 0400u);

    fs::remove(home / "tree/locked");
    fs::create_directories(home / "outside/folder");
    fs::permissions(home / "outside/folder", fs::perms::owner_read);
    fs::create_directory_symlink(home / "outside/folder", home / "tree/locked");
    EXPECT_FALSE(make_folder_ours({tree.get(), name, met, 0}));
    EXPECT_EQ(mode_of(home / "outside/folder"), 0400u);
    fs::remove(home / "tree/locked");
    fs::create_directories(home / "tree/locked");
    fs::permissions(home / "tree/locked", fs::perms::owner_read);

    // The folder met gets its rights.
    struct stat again {};
    ASSERT_EQ(::fstatat(tree.get(), "locked", &again, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(make_folder_ours({tree.get(), name, again, 0}));
    EXPECT_EQ(mode_of(home / "tree/locked"), 0700u);
    fs::permissions(home / "outside/folder", fs::perms::owner_all);
}

}  // namespace
}  // namespace tavik::test
