#include <gmock/gmock.h>

#include "browsing_data/bookmark_import.h"
#include "data_fixture.h"

namespace tavik::test {
namespace {

using namespace browsing_data;
using ::testing::ElementsAre;

BookmarkNode url(std::string name, std::string address, std::optional<int64_t> date = std::nullopt) {
    return {.name = std::move(name), .url = std::move(address), .date_added = date};
}
BookmarkNode folder(std::string name, std::vector<BookmarkNode> children) {
    return {.folder = true, .name = std::move(name), .children = std::move(children)};
}

class FavoriteMerge : public BrowsingDataTest {
protected:
    FavoriteImportReport import(const ImportSource& source) {
        return must(import_favorite_tree(data.favorites, data.icons, source));
    }
};

TEST_F(FavoriteMerge, AddsOnlyWhatIsNewUnderEachParentAndMergesFoldersByName) {
    const auto existing = must(data.favorites.add_folder(std::string(other_root), "Work")).item;
    must(data.favorites.add_url(existing.id, "Known", "https://known.test/"));
    const auto report = import(
        {.bar = {url("  ", " https://bar.test/ ", 86'400)},
         .other = {folder(" Work ", {url("Known again", "https://known.test/"), url("New", "https://new.test/")}),
                   folder("Work", {url("Twice", "https://new.test/")}), url("Elsewhere", "https://known.test/"),
                   url("Script", "javascript:x"), url("Empty", ""), folder("", {}),
                   folder(" ", {url("E", "http://e.test/")})}});
    EXPECT_EQ(dump_record(report), R"({"added_urls":4,"added_folders":1,"skipped":2,"unsupported":2,"icons":0})");
    EXPECT_THAT(favorite_tree(),
                ElementsAre("/E@0 http://e.test/", "Work/Known@0 https://known.test/", "Work/New@1 https://new.test/",
                            "bar/https://bar.test/@0 https://bar.test/", "other/@2 ",
                            "other/Elsewhere@1 https://known.test/", "other/Work@0 "));
    for (const auto& favorite : must(data.favorites.list())) {
        EXPECT_EQ(favorite.updated_at, clock.unix_seconds());
        if (favorite.url == "https://bar.test/") {
            EXPECT_EQ(favorite.created_at, 86'400);
        }
        if (favorite.title == "New") {
            EXPECT_EQ(favorite.created_at, clock.unix_seconds());
        }
    }
    EXPECT_EQ(dump_record(import({.other = {folder("Work", {url("New", "https://new.test/")})}})),
              R"({"added_urls":0,"added_folders":0,"skipped":1,"unsupported":0,"icons":0})");
}

TEST_F(FavoriteMerge, StoresIconsUnderHostsAndSitesWithoutReplacingStoredOnes) {
    must(data.icons.store({{"kept.test", "image/gif", "GIF89a"}}, true, 1));
    const auto report = import({.other = {url("A", "https://a.test/")},
                                .icons = {{"https://mail.example.com/", png("mail")},
                                          {"https://kept.test/", png("new")},
                                          {"https://bad.test/", "<svg/>"},
                                          {"ftp://ftp.test/", png("ftp")}}});
    EXPECT_EQ(report.icons, 1u);
    const auto stored = must(data.icons.data_urls());
    EXPECT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored.at("example.com"), stored.at("mail.example.com"));
    EXPECT_EQ(stored.at("kept.test"), "data:image/gif;base64,R0lGODlh");
}

TEST_F(FavoriteMerge, LeavesNothingBehindWhenAnInsertFails) {
    must(
        vault->db.execute_batch("CREATE TRIGGER refuse_b BEFORE INSERT ON browser_favorites WHEN NEW.title = 'B' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // Refused at once, and after many rows that earlier steps of the import wrote already.
    for (size_t before : {1, 5'000}) {
        ImportSource source;
        for (size_t i = 0; i < before; ++i) source.other.push_back(url("A", fmt::format("https://{}.test/", i)));
        source.other.push_back(folder("F", {url("B", "https://b.test/")}));
        auto failed = import_favorite_tree(data.favorites, data.icons, source);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, ErrorKind::Database);
        EXPECT_TRUE(must(data.favorites.list()).empty());
    }
}

TEST_F(FavoriteMerge, ImportsAFileOfDeeplyNestedFoldersWithoutExhaustingTheStack) {
    std::string text = "<DL><p>";
    for (int depth = 0; depth < 50'000; ++depth) text += "<DT><H3>F</H3><DL><p>";
    text += R"(<DT><A HREF="https://deep.test/">Deep</A>)";
    const auto path = home.path() / "deep.html";
    must(write_file_atomically(path, text));
    const auto imported = commands.call("browser_fav_import_html", {{"path", path.string()}});
    EXPECT_EQ(imported["report"]["added_folders"], deepest_bookmark_folder);
    EXPECT_EQ(imported["report"]["added_urls"], 1);
    // Exported again, the tree is written without recursion too.
    const auto out = home.path() / "out.html";
    commands.call("browser_fav_export_html", {{"path", out.string()}, {"barTitle", "Bar"}});
    EXPECT_NE(must(read_file(out))
                  .find(std::string(4 * (deepest_bookmark_folder + 1), ' ') + "<DT><A HREF=\"https://deep.test/\""),
              std::string::npos);
}

}  // namespace
}  // namespace tavik::test
