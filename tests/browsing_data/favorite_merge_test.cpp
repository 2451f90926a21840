/*
 * Feeds bookmark trees into the favorites and checks that an import adds what is missing, merges
 * folders by name and either lands whole or not at all. Small trees are built in memory and passed
 * to `import_favorite_tree`; large ones are written as HTML or as a Chromium profile and imported
 * through the commands. Both large forms describe the same tree, which lets two imports of
 * different kinds race for the same rows. Failures are forced by a trigger and by a disk that
 * fills up, and each must leave the rows as they were. Times and memory are printed for the reader
 * and are not checked.
 */
#include <gmock/gmock.h>

#include <future>

#include "browsing_data/bookmark_html.h"
#include "browsing_data/bookmark_import.h"
#include "data_fixture.h"
#include "store/open_database.h"
#include "support/hostile_run.h"
#include "support/small_disk.h"

namespace tavik::test {
namespace {

using namespace browsing_data;
using ::testing::ElementsAre;

// Without a date the node leaves it unset, and the import then uses its own time as the moment of
// creation.
BookmarkNode url(std::string name, std::string address, std::optional<int64_t> date = std::nullopt) {
    return {.name = std::move(name), .url = std::move(address), .date_added = date};
}
BookmarkNode folder(std::string name, std::vector<BookmarkNode> children) {
    return {.folder = true, .name = std::move(name), .children = std::move(children)};
}

/// `folders` folders of `links` links each, as a bookmark file.
std::string html_folders(size_t folders, size_t links) {
    // In this format an entry is a `<DT>` that is never closed, and a folder is an `<H3>` heading
    // followed by its own `<DL>` list. The outer list opened here is closed on return.
    std::string text = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
    for (size_t f = 0; f < folders; ++f) {
        text += fmt::format("<DT><H3>Folder {}</H3>\n<DL><p>\n", f);
        for (size_t l = 0; l < links; ++l)
            text += fmt::format("<DT><A HREF=\"https://f{0}.test/{1}\">Link {1}</A>\n", f, l);
        text += "</DL><p>\n";
    }
    return text + "</DL><p>\n";
}

/// The same folders as a browser's `Bookmarks`, among its other favorites.
std::string chromium_folders(size_t folders, size_t links) {
    // Names and addresses must match `html_folders` to the letter, because a test imports both
    // forms side by side and expects the later one to find nothing new.
    auto other = Json::array();
    for (size_t f = 0; f < folders; ++f) {
        auto children = Json::array();
        for (size_t l = 0; l < links; ++l)
            children.push_back({{"type", "url"},
                                {"name", fmt::format("Link {}", l)},
                                {"url", fmt::format("https://f{}.test/{}", f, l)}});
        other.push_back({{"type", "folder"}, {"name", fmt::format("Folder {}", f)}, {"children", std::move(children)}});
    }
    // The tree hangs under the "other" root, which ends up under the same parent as the top level
    // of the HTML file; otherwise the folders of the two would not merge.
    return dump_json({{"roots", {{"other", {{"children", std::move(other)}}}}}, {"version", 1}});
}

int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

class FavoriteMerge : public BrowsingDataTest {
protected:
    // Goes past the commands to the function itself and takes success for granted. Tests that
    // expect a failure call `import_favorite_tree` directly to read the error.
    FavoriteImportReport import(const ImportSource& source) {
        return must(import_favorite_tree(data.favorites, data.icons, source));
    }

    /// How many favorites of each kind the table holds: "<links> links, <folders> folders".
    std::string counted() {
        const auto count = [&](std::string_view kind) {
            return must(vault->db.query_one<int64_t>("SELECT COUNT(*) FROM browser_favorites WHERE kind = ?1",
                                                     {std::string(kind)}))
                .value_or(0);
        };
        return fmt::format("{} links, {} folders", count("url"), count("folder"));
    }
};

TEST_F(FavoriteMerge, AddsOnlyWhatIsNewUnderEachParentAndMergesFoldersByName) {
    // "Work" exists before the import and already holds one address, so the import has both a
    // folder to merge into and a link to skip.
    const auto existing = must(data.favorites.add_folder(std::string(other_root), "Work")).item;
    must(data.favorites.add_url(existing.id, "Known", "https://known.test/"));
    // Counted through: bar.test, New, Elsewhere and E are the 4 links added. "Known again" and
    // "Twice" are skipped because their folder already holds the address, while Elsewhere goes in
    // since another parent holds it. The script and the empty address are the 2 unsupported ones.
    // Both "Work" nodes merge into the existing folder, and the two blank names become one new
    // folder.
    const auto report = import(
        {.bar = {url("  ", " https://bar.test/ ", 86'400)},
         .other = {folder(" Work ", {url("Known again", "https://known.test/"), url("New", "https://new.test/")}),
                   folder("Work", {url("Twice", "https://new.test/")}), url("Elsewhere", "https://known.test/"),
                   url("Script", "javascript:x"), url("Empty", ""), folder("", {}),
                   folder(" ", {url("E", "http://e.test/")})}});
    EXPECT_EQ(dump_record(report), R"({"added_urls":4,"added_folders":1,"skipped":2,"unsupported":2,"icons":0})");
    // Names and addresses lose the blanks around them, and a blank title gives way to the address.
    // The nameless folder keeps an empty title, which is why its rows read "/E@0" and "other/@2".
    // New rows follow the existing ones: New takes position 1 after Known at 0.
    EXPECT_THAT(favorite_tree(),
                ElementsAre("/E@0 http://e.test/", "Work/Known@0 https://known.test/", "Work/New@1 https://new.test/",
                            "bar/https://bar.test/@0 https://bar.test/", "other/@2 ",
                            "other/Elsewhere@1 https://known.test/", "other/Work@0 "));
    for (const auto& favorite : must(data.favorites.list())) {
        // The clock does not move in this test, so the row from before the import passes as well.
        EXPECT_EQ(favorite.updated_at, clock.unix_seconds());
        // The date of the source survives as the creation time, while the time of the update is
        // that of the import.
        if (favorite.url == "https://bar.test/") {
            EXPECT_EQ(favorite.created_at, 86'400);
        }
        if (favorite.title == "New") {
            EXPECT_EQ(favorite.created_at, clock.unix_seconds());
        }
    }
    // A repeated import changes nothing. The folder it merges into counts neither as added nor as
    // skipped, so the one link is all that is reported.
    EXPECT_EQ(dump_record(import({.other = {folder("Work", {url("New", "https://new.test/")})}})),
              R"({"added_urls":0,"added_folders":0,"skipped":1,"unsupported":0,"icons":0})");
}

TEST_F(FavoriteMerge, StoresIconsUnderHostsAndSitesWithoutReplacingStoredOnes) {
    // A stored icon of another type makes it plain later which of the two survived.
    must(data.icons.store({{"kept.test", "image/gif", "GIF89a"}}, true, 1));
    // Four icons come in and one counts. mail.example.com is new, kept.test is already stored, one
    // has bytes that are no image and one has an ftp address. The only favorite imported is
    // a.test, so an icon here needs no favorite of its own site.
    const auto report = import({.other = {url("A", "https://a.test/")},
                                .icons = {{"https://mail.example.com/", png("mail")},
                                          {"https://kept.test/", png("new")},
                                          {"https://bad.test/", "<svg/>"},
                                          {"ftp://ftp.test/", png("ftp")}}});
    EXPECT_EQ(report.icons, 1u);
    const auto stored = must(data.icons.data_urls());
    // The report counts 1 icon while the table gains 2 rows, the host and its site; with kept.test
    // that makes 3.
    EXPECT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored.at("example.com"), stored.at("mail.example.com"));
    EXPECT_EQ(stored.at("kept.test"), "data:image/gif;base64,R0lGODlh");
}

TEST_F(FavoriteMerge, LeavesNothingBehindWhenAnInsertFails) {
    // The trigger refuses a title instead of a position, so the same rule fits both sizes of
    // import below.
    must(
        vault->db.execute_batch("CREATE TRIGGER refuse_b BEFORE INSERT ON browser_favorites WHEN NEW.title = 'B' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // Refused at once, and after many rows of the import were written.
    for (size_t before : {1, 5'000}) {
        ImportSource source;
        for (size_t i = 0; i < before; ++i) source.other.push_back(url("A", fmt::format("https://{}.test/", i)));
        // The refused link sits in a folder after all the others, so the rows before it and the
        // folder itself are already written when the error comes.
        source.other.push_back(folder("F", {url("B", "https://b.test/")}));
        auto failed = import_favorite_tree(data.favorites, data.icons, source);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, ErrorKind::Database);
        // The next round relies on this too: it starts from an empty table because the failed one
        // left nothing.
        EXPECT_TRUE(must(data.favorites.list()).empty());
    }
}

// Each import plans against the rows of the one before it, whichever of the two ways in each takes.
TEST_F(FavoriteMerge, TwoImportsOfTheSameFavoritesAtOnceAddThemOnce) {
    // 20 folders of 1,000 links make 20,000 links for each import, enough work for the two calls
    // to overlap.
    constexpr size_t folders = 20;
    constexpr size_t links = 1'000;
    const auto file = home.path() / "favorites.html";
    must(write_file_atomically(file, html_folders(folders, links)));
    // The profile import is given names, not a path: "chromium" and "Default" lead to this folder
    // below the fixture's `config`. The folders have to exist before the file is written into
    // them.
    fs::create_directories(config / "chromium" / "Default");
    must(write_file_atomically(config / "chromium" / "Default" / "Bookmarks", chromium_folders(folders, links)));
    const std::pair<std::string, Json> html{"browser_fav_import_html", {{"path", file.string()}}};
    const std::pair<std::string, Json> profile{"browser_fav_import_source",
                                               {{"browser", "chromium"}, {"profile", "Default"}}};
    // Each way in runs beside itself and then beside the other, so a guard that covered one
    // command alone would show up in the last pair.
    const std::pair<std::pair<std::string, Json>, std::pair<std::string, Json>> cases[] = {
        {html, html}, {profile, profile}, {html, profile}};
    for (const auto& [first, second] : cases) {
        SCOPED_TRACE(first.first + " beside " + second.first);
        // All cases share one vault. Without this the second and third would find every link
        // present and add none.
        must(vault->db.execute("DELETE FROM browser_favorites"));
        // The peak is reset before the resting size is read, so the growth printed belongs to this
        // case alone.
        reset_peak_resident();
        const auto resting = resident_bytes();
        const auto began = std::chrono::steady_clock::now();
        const auto call = [&](const std::pair<std::string, Json>& import) {
            // `std::launch::async` gives each call a thread at once; the default policy could put
            // it off until `get`, and the two would run in turn.
            return std::async(std::launch::async, [&] { return commands.call(import.first, import.second); });
        };
        auto one = call(first);
        auto other = call(second);
        // Both results are collected before anything is counted, so the table is at rest when the
        // checks read it.
        const std::array reports{one.get()["report"], other.get()["report"]};
        std::cout << fmt::format("{} beside {}: {} ms, peak growth {} MiB, {}; reports {} and {}\n", first.first,
                                 second.first, elapsed_ms(began), (peak_resident_bytes() - resting) >> 20, counted(),
                                 dump_json(reports[0]), dump_json(reports[1]));
        // Twice the number here would mean that both imports planned against the same empty table.
        EXPECT_EQ(counted(), fmt::format("{} links, {} folders", folders * links, folders));
        // Which import gets in first is not fixed, so only sums are checked: together they add
        // 20,000 links, skip 20,000 and add 20 folders, however the shares fall.
        EXPECT_EQ(reports[0]["added_urls"].get<size_t>() + reports[1]["added_urls"].get<size_t>(), folders * links);
        EXPECT_EQ(reports[0]["skipped"].get<size_t>() + reports[1]["skipped"].get<size_t>(), folders * links);
        EXPECT_EQ(reports[0]["added_folders"].get<size_t>() + reports[1]["added_folders"].get<size_t>(), folders);
    }
}

// The write-ahead log takes back a transaction without writing: a full disk leaves nothing of the import, however
// much of it the disk took before it filled.
TEST_F(FavoriteMerge, AnImportThatMeetsAFullDiskLeavesTheFavoritesAsTheyWere) {
    // The shift gives 64 MiB, which has to hold the complete import at the end of the test.
    SmallDisk disk(home.path() / "disk", 64 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    // A database of its own is opened on the small disk, with favorites and icons built over it.
    // The fixture's `data` works on the vault and would not meet the full disk.
    auto db = must(store::open_database(disk.path(), keyring));
    Favorites favorites(*db, clock);
    FaviconStore icons(*db, browser.tabs());
    // One row from before the import shows that the rollback takes back the import and nothing
    // else.
    must(favorites.add_url(std::string(other_root), "Kept", "https://kept.test/"));
    constexpr size_t folders = 99;
    constexpr size_t links = 1'000;
    const auto source = must(parse_bookmarks_html(html_folders(folders, links)));
    const auto rows = [&] {
        return must(db->query_one<int64_t>("SELECT COUNT(*) FROM browser_favorites")).value_or(0);
    };
    // With 2 MiB the disk fills early; with 16 MiB much more of the import is written before it
    // does.
    for (const uint64_t room : {2u << 20, 16u << 20}) {
        SCOPED_TRACE(room);
        disk.fill_leaving(room);
        const auto began = std::chrono::steady_clock::now();
        // `failed` holds the result, not a flag: it converts to true when the import went through.
        // The `ASSERT_FALSE` below therefore demands an error.
        const auto failed = import_favorite_tree(favorites, icons, source);
        std::cout << fmt::format("{} MiB free: {} after {} ms, {} rows stay\n", room >> 20,
                                 failed ? "imported" : failed.error().text, elapsed_ms(began), rows());
        ASSERT_FALSE(failed);
        EXPECT_THAT(failed.error().text, ::testing::HasSubstr("disk is full"));
        EXPECT_EQ(rows(), 1);
        // The room is returned before the next round fills the disk to another level, and before
        // the import that has to succeed.
        disk.give_back();
    }
    // With room again the same import comes whole, into a database that the full disk left sound.
    const auto began = std::chrono::steady_clock::now();
    const auto report = must(import_favorite_tree(favorites, icons, source));
    uint64_t taken = 0;
    for (const auto& file : fs::directory_iterator(disk.path())) taken += file.file_size();
    std::cout << fmt::format("with room: {} in {} ms; the database's files take {} MiB\n", dump_record(report),
                             elapsed_ms(began), taken >> 20);
    EXPECT_EQ(report.added_urls, folders * links);
    // 99 folders with 1,000 links each are 99 × 1,001 = 99,099 rows, and the one kept from before
    // makes 99,100.
    EXPECT_EQ(rows(), 1 + folders * (links + 1));
    // SQLite answers this check with the single row "ok" when it finds no damage, and with a list
    // of problems otherwise.
    EXPECT_EQ(must(db->query_one<std::string>("PRAGMA integrity_check")), "ok");
}

TEST_F(FavoriteMerge, ImportsAFileOfDeeplyNestedFoldersWithoutExhaustingTheStack) {
    std::string text = "<DL><p>";
    // The folders are opened and never closed, so the parser also has to cope with a file that
    // ends 50,000 lists deep.
    for (int depth = 0; depth < 50'000; ++depth) text += "<DT><H3>F</H3><DL><p>";
    text += R"(<DT><A HREF="https://deep.test/">Deep</A>)";
    const auto path = home.path() / "deep.html";
    must(write_file_atomically(path, text));
    const auto imported = commands.call("browser_fav_import_html", {{"path", path.string()}});
    // Nesting is cut at `deepest_bookmark_folder`: deeper folders are not added, yet the link at
    // the bottom is kept.
    EXPECT_EQ(imported["report"]["added_folders"], deepest_bookmark_folder);
    EXPECT_EQ(imported["report"]["added_urls"], 1);
    // Exported again, the tree is written without recursion too.
    const auto out = home.path() / "out.html";
    commands.call("browser_fav_export_html", {{"path", out.string()}, {"barTitle", "Bar"}});
    // The export indents by four spaces a level, and the link stands one level below the deepest
    // folder. If the limit were 3, it would follow 16 spaces. Finding it there shows that it was
    // put into the deepest folder kept, not at the top.
    EXPECT_NE(must(read_file(out))
                  .find(std::string(4 * (deepest_bookmark_folder + 1), ' ') + "<DT><A HREF=\"https://deep.test/\""),
              std::string::npos);
}

}  // namespace
}  // namespace tavik::test
