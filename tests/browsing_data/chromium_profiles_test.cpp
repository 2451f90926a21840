/*
 * Checks that bookmarks and site icons come over from Chromium-style browser profiles. The fixture
 * writes made-up profile folders below the config folder: a Bookmarks file, sometimes a Local
 * State file and a Favicons database. The tests then list, import or fill icons through the
 * program's commands, and compare reports, favorites and stored icons. Parsing alone is tested
 * without the fixture, on JSON text built by the small helpers. Files must be in place before a
 * command runs, since the commands read them from disk.
 */
#include <gmock/gmock.h>

#include "browsing_data/chromium_profiles.h"
#include "browsing_data/icons.h"
#include "data_fixture.h"

namespace tavik::test {
namespace {

using namespace browsing_data;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// The date field of a bookmark file for a Unix time.
std::string chromium_date(int64_t unix_seconds) {
    // Chromium counts microseconds from 1601, and 11'644'473'600 seconds lie between that and
    // 1970. So 1'600'000'000 becomes "13244473600000123"; the last 123 microseconds must vanish
    // when the date is read back as whole seconds.
    return std::to_string((unix_seconds + 11'644'473'600) * 1'000'000 + 123);
}

class ChromiumImport : public BrowsingDataTest {
protected:
    // The folder on disk and the browser name in a command differ for some browsers:
    // "google-chrome" is asked for as "chrome", "microsoft-edge" as "edge".
    fs::path user_data(const std::string& folder = "chromium") { return config / folder; }

    // Makes the profile folder along with its Bookmarks file and returns its path, which favicons
    // needs to put the icon cache beside it.
    fs::path profile(const std::string& dir, const Json& bookmarks, const std::string& folder = "chromium") {
        const auto path = user_data(folder) / dir;
        fs::create_directories(path);
        must(write_file_atomically(path / "Bookmarks", dump_json(bookmarks)));
        return path;
    }
    // The keys of info_cache are folder names, and each value's "name" is the name shown to the
    // user. Creates the browser's folder itself, so it can run before profile.
    void local_state(const Json& profiles, const std::string& folder = "chromium") {
        fs::create_directories(user_data(folder));
        must(write_file_atomically(user_data(folder) / "Local State",
                                   dump_json(Json{{"profile", {{"info_cache", profiles}}}})));
    }
    /// An icon cache as the browser keeps one: pages mapped to icons, and bitmaps of several widths.
    void favicons(const fs::path& profile, const std::vector<std::pair<std::string, int64_t>>& pages,
                  const std::vector<std::tuple<int64_t, int, std::string>>& bitmaps) {
        PlainDatabase db(profile / "Favicons");
        // A page reaches its bitmaps through icon_id alone, so several pages can share an icon and
        // one icon can have several widths.
        db.run(
            "CREATE TABLE icon_mapping (id INTEGER PRIMARY KEY, page_url TEXT, icon_id INTEGER);"
            "CREATE TABLE favicon_bitmaps (id INTEGER PRIMARY KEY, icon_id INTEGER, width INTEGER, image_data BLOB)");
        for (const auto& [page, icon] : pages)
            db.run(fmt::format("INSERT INTO icon_mapping (page_url, icon_id) VALUES ('{}', {})", page, icon));
        for (const auto& [icon, width, bytes] : bitmaps) db.insert_bitmap(icon, width, bytes);
    }
    Json sources() { return commands.call("browser_fav_sources"); }
    Json import(const std::string& browser, const std::string& dir) {
        return commands.call("browser_fav_import_source", {{"browser", browser}, {"profile", dir}});
    }
};

// The second root carries no "type" while the bar does; both must be read as folders all the same.
Json bookmark_file(Json bar, Json other = Json::array(), Json synced = nullptr) {
    Json roots{{"bookmark_bar", {{"children", std::move(bar)}, {"type", "folder"}}},
               {"other", {{"children", std::move(other)}}}};
    // Without synced bookmarks the key is left out altogether, not written as null.
    if (!synced.is_null()) roots["synced"] = std::move(synced);
    return {{"roots", roots}, {"version", 1}};
}
// The date is passed on as given, string or number, so that a test can also write one of the wrong
// JSON type.
Json url_node(const std::string& name, const std::string& url, Json date = nullptr) {
    Json node{{"type", "url"}, {"name", name}, {"url", url}};
    if (!date.is_null()) node["date_added"] = std::move(date);
    return node;
}

TEST(ChromiumBookmarks, ReadTheBarOtherAndMobileRootsWithTheirDates) {
    const auto source = must(parse_chromium_bookmarks(dump_json(bookmark_file(
        Json::array({url_node("A", "https://a.test/", chromium_date(1'600'000'000)),
                     {{"type", "folder"},
                      {"name", "F"},
                      {"children", Json::array({url_node("B", "https://b.test/", "0"),
                                                {{"type", "separator"},
                                                 {"children", Json::array({url_node("X", "https://x.test/")})}}})}}}),
        Json::array({url_node("C", "https://c.test/", 13'000'000'000'000'000),
                     url_node("D", "https://d.test/", "11644473600999999"),
                     url_node("E", "https://e.test/", "11644473601000000")}),
        Json{{"children", Json::array({url_node("M", "https://m.test/")})}}))));
    // Stops the test here on a wrong size, before the indexing below would reach past the end.
    ASSERT_EQ(source.bar.size(), 2u);
    EXPECT_EQ(source.bar[0].date_added, 1'600'000'000);
    EXPECT_EQ(source.bar[1].children.size(), 1u);  // the unknown type goes with what is below it
    EXPECT_EQ(source.bar[1].children[0].date_added, std::nullopt);
    ASSERT_EQ(source.other.size(), 4u);
    EXPECT_EQ(source.other[0].date_added, std::nullopt);  // a number, not a string
    // "11644473600999999" is 11'644'473'600 whole seconds, which gives Unix time 0, and that
    // counts as no date. One microsecond more gives 1, the earliest date kept here.
    EXPECT_EQ(source.other[1].date_added, std::nullopt);
    EXPECT_EQ(source.other[2].date_added, 1);
    // The synced root has no name in this file, so its folder gets this one. It comes after the
    // other root's own three entries, which makes four.
    EXPECT_EQ(source.other[3].name, "Mobile bookmarks");
    EXPECT_EQ(source.other[3].children[0].url, "https://m.test/");

    EXPECT_EQ(must(parse_chromium_bookmarks(dump_json(bookmark_file(
                       Json::array(), Json::array(),
                       Json{{"name", "Phone"}, {"children", Json::array({url_node("M", "https://m.test/")})}}))))
                  .other[0]
                  .name,
              "Phone");
    EXPECT_EQ(parse_chromium_bookmarks("{}").error().text, "不是浏览器的收藏夹文件（缺少 roots）");
    // Only the start is compared, because the JSON reader's own message follows it.
    EXPECT_TRUE(parse_chromium_bookmarks("{").error().text.starts_with("收藏夹文件解析失败："));
}

/// A tree in one line: "name<url>" for a web address, "name[...]" for a folder.
std::string shape(const std::vector<BookmarkNode>& nodes) {
    std::string text;
    for (const auto& node : nodes) {
        text += node.folder ? fmt::format("{}[{}]", node.name, shape(node.children)) : node.name + "<" + node.url + ">";
        text += node.date_added ? fmt::format("@{} ", *node.date_added) : " ";
    }
    return text;
}

// Puts the error text in place of the tree, so that files that parse and files that fail can share
// one table of expected strings.
std::string shape(const Result<ImportSource>& source) {
    if (!source) return source.error().text;
    return "bar: " + shape(source->bar) + "| other: " + shape(source->other);
}

TEST_F(ChromiumImport, AFileReadAsItStreamsGivesWhatItsWholeTextGives) {
    // In the case of repeated keys, the type "x" replaces "url" and drops the first link, the
    // empty children replace the earlier list, and then the second "other" replaces the whole
    // first one, leaving just "kept". An empty array as roots gives an empty tree, while null
    // counts as missing.
    const std::vector<std::pair<std::string, std::string>> cases{
        // The browser writes its keys in alphabetical order: the children come before the type that says "folder".
        {R"({"roots":{"bookmark_bar":{"children":[{"children":[{"name":"A","type":"url","url":"https://a.test/"}],)"
         R"("date_added":"13300000000000000","name":"F","type":"folder"}],"type":"folder"}}})",
         "bar: F[A<https://a.test/> ]@1655526400 | other: "},
        // A later key counts, as in the program's JSON reader.
        {R"({"roots":{"other":{"children":[{"type":"url","name":"1","url":"https://1.test/","type":"x"},)"
         R"({"type":"folder","children":[{"type":"url","url":"https://lost.test/"}],"children":[],"name":"E"}]},)"
         R"("other":{"children":[{"type":"url","name":"kept","url":"https://k.test/"}]}}})",
         "bar: | other: kept<https://k.test/> "},
        {R"({"roots":{"synced":{"name":"Phone","children":[{"type":"url","name":"M","url":"https://m.test/"}]}}})",
         "bar: | other: Phone[M<https://m.test/> ] "},
        // Bytes that are no UTF-8, a character of every length, and ones cut short.
        {"{\"roots\":{\"other\":{\"children\":[{\"type\":\"url\",\"name\":\"\xff\xe4\xb8\xad\xf0\x9f\x98\x80\xc3\xa9\xe4"
         "\xb8\",\"url\":\"https://x.test/\xc3\"}]}}}",
         "bar: | other: \xef\xbf\xbd中😀é\xef\xbf\xbd<https://x.test/\xef\xbf\xbd> "},
        {R"({"roots":null})", "不是浏览器的收藏夹文件（缺少 roots）"},
        {R"({"roots":[]})", "bar: | other: "},
        {std::string(200, '[') + std::string(200, ']'), "收藏夹文件解析失败：recursion limit exceeded"},
    };
    for (const auto& [text, expected] : cases) {
        // The whole-text result is checked against the table first; the streamed reads are then
        // held to that result.
        const auto whole = shape(parse_chromium_bookmarks(text));
        EXPECT_EQ(whole, expected) << text;
        const auto file = home.path() / "Bookmarks";
        must(write_file_atomically(file, text));
        // Chunks of 1, 2, 3 and 5 split keys, escapes and multi-byte characters at different
        // places; 1 << 20 is longer than any of these texts and takes each in one piece.
        for (size_t chunk : {1, 2, 3, 5, 1 << 20})
            EXPECT_EQ(shape(read_chromium_bookmarks(file, chunk)), whole) << chunk;
    }
    EXPECT_THAT(shape(parse_chromium_bookmarks("{")), testing::StartsWith("收藏夹文件解析失败："));
}

TEST_F(ChromiumImport, ListsProfilesWithWebBookmarksInFolderOrder) {
    // No browser folder exists yet, which gives an empty list and not a failure.
    EXPECT_THAT(sources(), IsEmpty());
    // "Profile 2" is listed first here but must come out after "Default". A name that is a number
    // is passed over for the folder's name.
    local_state({{"Profile 2", {{"name", "Work"}}},
                 {"Default", {{"name", 5}}},
                 {"../escape", {{"name", "Out"}}},
                 {"Empty", {{"name", "Nothing"}}}});
    profile("Profile 2", bookmark_file(Json::array({url_node("A", "https://a.test/")})));
    // Counts two: A, and B inside a folder without a name. The javascript address is left out of
    // the count.
    profile("Default",
            bookmark_file(
                Json::array({url_node("A", "https://a.test/"), url_node("J", "javascript:x")}),
                Json::array({{{"type", "folder"}, {"children", Json::array({url_node("B", "http://b.test/")})}}})));
    // Its single address is a file, not a web page, so the profile is missing from the list.
    profile("Empty", bookmark_file(Json::array({url_node("F", "file:///etc/hosts")})));
    // The key "../escape" would lead from the chromium folder to this one. It holds a valid
    // bookmark file, so its absence from the list comes from the key and not from a missing file.
    fs::create_directories(config / "escape");
    must(write_file_atomically(config / "escape" / "Bookmarks",
                               dump_json(bookmark_file(Json::array({url_node("A", "https://a.test/")})))));
    // Edge has no Local State here, yet its Default profile is still found and named after its
    // folder.
    profile("Default", bookmark_file(Json::array({url_node("E", "https://edge.test/")})), "microsoft-edge");
    EXPECT_EQ(dump_json(sources()), R"([{"browser":"edge","profile":"Default","name":"Default","url_count":1},)"
                                    R"({"browser":"chromium","profile":"Default","name":"Default","url_count":2},)"
                                    R"({"browser":"chromium","profile":"Profile 2","name":"Work","url_count":1}])");
}

// Browser names are matched by exact case. "Work" is unknown because no Local State lists it,
// whereas "Default" is accepted without one and fails later, at the missing file.
TEST_F(ChromiumImport, RefusesUnknownBrowsersAndProfiles) {
    EXPECT_EQ(commands.failure("browser_fav_import_source", {{"browser", "Chromium"}, {"profile", "Default"}}),
              "NOT_FOUND: 未找到: 不支持的浏览器");
    EXPECT_EQ(commands.failure("browser_fav_import_source", {{"browser", "chrome"}, {"profile", "Work"}}),
              "NOT_FOUND: 未找到: 找不到这个浏览器资料");
    EXPECT_EQ(
        commands.failure("browser_fav_import_source", {{"browser", "chrome"}, {"profile", "Default"}}).substr(0, 9),
        "IO_ERROR:");
}

TEST_F(ChromiumImport, ImportsBookmarksWithTheIconNearestTo32Pixels) {
    const auto dir = profile(
        "Default",
        bookmark_file(Json::array({url_node("A", "https://a.test/"), url_node("Sub", "https://x.sub.b.test/page")}),
                      Json::array({url_node("C", "https://c.test/")})));
    // Makes login.test a host in use, so that its missing icon below says something about the icon
    // itself.
    add_login("login", "https://login.test/");
    favicons(dir, {{"https://a.test/", 1}, {"https://b.test/", 2}, {"https://c.test/", 3}, {"https://login.test/", 4}},
             {{1, 16, png("a16")},
              {1, 32, png("a32")},
              {1, 64, png("a64")},
              {2, 16, png("b16")},
              {2, 48, png("b48")},
              {3, 24, png("c24")},
              {3, 40, png("c40")},
              {4, 32, png("big", 65'537)},
              {9, 32, png("unwanted")}});
    const auto imported = import("chromium", "Default");
    EXPECT_EQ(dump_json(imported["report"]),
              R"({"added_urls":3,"added_folders":0,"skipped":0,"unsupported":0,"icons":3})");
    const auto icons = must(data.icons.data_urls());
    // Width 32 is an exact match. For b.test, 16 and 48 are both 16 away, and for c.test, 24 and
    // 40 are both 8 away; the larger wins each tie.
    EXPECT_EQ(icons.at("a.test"), *favicon_data_url(png("a32")));
    // The cache knows b.test alone; the icon is found by going up the parent domains, but stored
    // under the bookmark's full host.
    EXPECT_EQ(icons.at("x.sub.b.test"), *favicon_data_url(png("b48")));
    EXPECT_EQ(icons.at("c.test"), *favicon_data_url(png("c40")));
    // The bitmap has the ideal width, but was made with 65'537, one more than 64 KiB, and isn't
    // stored.
    EXPECT_FALSE(icons.contains("login.test"));
    // The private copy of the cache is gone again.
    EXPECT_THAT(must(list_folder(temp)), IsEmpty());
}

// An unreadable icon cache costs the icons only: the bookmark is still added, and the temporary
// folder is empty on this path too.
TEST_F(ChromiumImport, ImportsWithoutIconsWhenTheCacheIsNoDatabase) {
    const auto dir =
        profile("Default", bookmark_file(Json::array({url_node("A", "https://a.test/")})), "google-chrome");
    must(write_file_atomically(dir / "Favicons", "not a database at all, only text"));
    EXPECT_EQ(import("chrome", "Default")["report"]["icons"], 0);
    EXPECT_EQ(favorites().size(), 1u);
    EXPECT_THAT(must(list_folder(temp)), IsEmpty());
}

TEST_F(ChromiumImport, FillsMissingIconsOfFavoritesFromEveryBrowser) {
    // With no favorites there is nothing to fill, and the answer is 0.
    EXPECT_EQ(commands.call("browser_fav_fill_icons"), 0);
    commands.call("browser_fav_add_url", {{"parentId", "root:bar"}, {"title", "A"}, {"url", "https://a.test/"}});
    must(data.icons.store({{"kept.test", "image/gif", "GIF89a"}}, true, 1));
    commands.call("browser_fav_add_url", {{"parentId", "root:bar"}, {"title", "K"}, {"url", "https://kept.test/"}});
    // This profile has no bookmarks at all, yet its icon cache is used.
    favicons(profile("Default", bookmark_file(Json::array()), "microsoft-edge"), {{"https://a.test/", 1}},
             {{1, 32, png("edge")}});
    favicons(profile("Default", bookmark_file(Json::array())), {{"https://a.test/", 1}, {"https://kept.test/", 2}},
             {{1, 32, png("chromium")}, {2, 32, png("kept")}});
    // Counts a.test once, though both browsers offer an icon for it, and leaves out kept.test,
    // which already had one.
    EXPECT_EQ(commands.call("browser_fav_fill_icons"), 1);
    const auto icons = must(data.icons.data_urls());
    // Edge's icon wins over Chromium's, in keeping with the order in which sources are listed.
    EXPECT_EQ(icons.at("a.test"), *favicon_data_url(png("edge")));
    EXPECT_EQ(icons.at("kept.test"), "data:image/gif;base64,R0lGODlh");
}

}  // namespace
}  // namespace tavik::test
