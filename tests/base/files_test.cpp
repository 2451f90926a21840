/*
 * Checks the file helpers against real folders: each test builds a TempHome of its own, writes
 * into it, then looks at modes, contents or listings. must unwraps a result that has to succeed,
 * while EXPECT_FALSE on a bare result checks a refusal. The log test works the same way, with its
 * log file inside such a home.
 */
#include "base/files.h"

#include <sys/stat.h>

#include "base/log.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

TEST(Files, AreCreatedPrivateAndNeverWidened) {
    const TempHome home;
    const auto file = home.write("a/b/secret", "old");
    EXPECT_EQ(mode_of(home / "a"), 0700U);
    EXPECT_EQ(mode_of(file), 0600U);

    // The file exists with 0600 by now, so the wider 0644 asked for here has no effect.
    must(write_file_atomically(file, "new", 0644));
    EXPECT_EQ(mode_of(file), 0600U);
    EXPECT_EQ(must(read_file(file)), "new");
}

TEST(Files, AFailedReplacementLeavesNothingBehind) {
    const TempHome home;
    home.write("folder/file", "kept");
    // A file cannot take the place of a folder, so this fails; a temporary file left beside the
    // folder would raise the count below to two.
    EXPECT_FALSE(write_file_atomically(home / "folder", "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), {}), 1);
}

TEST(Files, ReadingRefusesPipesNulAndExcess) {
    const TempHome home;
    const auto file = home.write("file", "12345");
    ASSERT_EQ(mkfifo((home / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(read_file(home / "pipe"));
    // The length of 5 keeps the NUL in the name. Cut there, as a C path is, it would name the
    // readable file.
    EXPECT_FALSE(read_file(file.string() + std::string("\0.txt", 5)));
    // The file holds five bytes: a limit of 4 refuses it instead of cutting it, and a limit of 5
    // lets it through.
    EXPECT_FALSE(read_file(file, 4));
    EXPECT_TRUE(read_file(file, 5));
}

TEST(Files, AFolderIsListedWithoutItsDotsAndAFileIsNoFolder) {
    const TempHome home;
    const auto file = home.write("folder/a", "");
    home.write("folder/.b", "");
    EXPECT_THAT(must(list_folder(home / "folder")), testing::UnorderedElementsAre(file, home / "folder/.b"));
    EXPECT_THAT(must(list_folder(home / "folder", 1)), testing::SizeIs(1));
    EXPECT_FALSE(FolderReader::open(file));
    EXPECT_FALSE(list_folder(home / "missing"));

    // Opened from its parent's descriptor, never through a link.
    fs::create_directory_symlink(home / "folder", home / "link");
    const auto parent = must(FolderReader::open(home.path()));
    auto inner = must(FolderReader::open_at(parent.descriptor(), "folder"));
    std::vector<std::string> names;
    while (auto name = must(inner.next_name())) names.push_back(*name);
    EXPECT_THAT(names, testing::UnorderedElementsAre("a", ".b"));
    EXPECT_FALSE(FolderReader::open_at(parent.descriptor(), "link"));
    EXPECT_FALSE(FolderReader::open_at(inner.descriptor(), "a"));
}

TEST(Files, ContainmentGoesByWholeComponents) {
    EXPECT_TRUE(is_within("/a/b", "/a/"));
    EXPECT_TRUE(is_within("/a", "/a"));
    EXPECT_TRUE(is_within("/a", "/"));
    EXPECT_FALSE(is_within("/ab", "/a"));
}

TEST(Log, StartsAnOversizedFileAnewAndKeepsWarningsOnly) {
    const TempHome home;
    constexpr Logger logger{"tavik_lib::tray"};
    // The match below covers the whole file, so neither the 40,001 old bytes nor the info line may
    // be in it.
    start_logging({.file = home.write("Tavik.log", std::string(40'001, 'x'))});
    logger.info("quiet");
    logger.warn("托盘 {}", 1);
    start_logging({.console = stderr});

    EXPECT_THAT(home.read("Tavik.log"),
                testing::MatchesRegex(R"(\[[0-9-]{10}\]\[[0-9:]{8}\]\[tavik_lib::tray\]\[WARN\] 托盘 1)"
                                      "\n"));
    EXPECT_EQ(mode_of(home / "Tavik.log"), 0600U);
}

}  // namespace
}  // namespace tavik::test
