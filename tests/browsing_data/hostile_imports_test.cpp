// Bookmark files and browser profiles made to swell the program or to hold up the commands beside an import.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include "browsing_data/bookmark_html.h"
#include "browsing_data/icons.h"
#include "data_fixture.h"
#include "support/calls_beside.h"
#include "support/patience.h"

namespace tavik::test {
namespace {

using ::testing::HasSubstr;

/// The bytes this process has written so far, whatever the file.
uint64_t written_bytes() {
    std::ifstream io("/proc/self/io");
    std::string line;
    while (std::getline(io, line)) {
        if (line.starts_with("wchar: ")) return std::stoull(line.substr(7));
    }
    return 0;
}

/// A sync command of the favorites' neighbours that needs the database and the one command worker.
constexpr std::string_view neighbour = "browser_history_delete_url";

class HostileImports : public BrowsingDataTest {
protected:
    /// Runs the import while another sync command is asked again and again, and `look` after each of its answers.
    CallBeside run_beside_neighbour(
        const std::string& command, const Json& args, const std::function<void()>& look = [] {}) {
        auto run = call_beside(commands, command, args, [&] {
            commands.call(std::string(neighbour), {{"url", "https://n.test/"}});
            look();
        });
        std::cout << fmt::format("{}: peak growth {} MiB, {} answered beside it, the slowest in {} ms\n", command,
                                 run.growth >> 20, run.asked, run.slowest.count());
        return run;
    }

    static std::string failure_text(const Answer& answer) { return answer ? "(succeeded)" : dump_json(answer.error()); }

    fs::path write(const std::string& name, std::string_view text) {
        const auto path = home.path() / name;
        must(write_file_atomically(path, text));
        return path;
    }

    /// A profile of the test's Chromium with this `Bookmarks` file.
    fs::path profile(std::string_view bookmarks) {
        const auto folder = config / "chromium" / "Default";
        fs::create_directories(folder);
        must(write_file_atomically(folder / "Bookmarks", bookmarks));
        return folder;
    }
};

/// One line of a bookmark file for each of `count` links, numbered from `first`.
std::string html_links(size_t count, size_t first = 0) {
    std::string text = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
    for (size_t i = first; i < first + count; ++i) text += fmt::format("<a href=\"http://t.test/{0}\">{0}</a>\n", i);
    return text + "</DL><p>\n";
}

/// A `Bookmarks` file of `count` links on the bar.
std::string chromium_links(size_t count) {
    std::string text = R"({"roots":{"bookmark_bar":{"children":[)";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += fmt::format(R"({{"name":"{0}","type":"url","url":"http://t.test/{0}"}})", i);
    }
    return text + "]}},\"version\":1}";
}

TEST_F(HostileImports, ABookmarkFileOfTooManyLinksIsRefusedWithoutSwellingOrHoldingOthersUp) {
    uint64_t file_size = 0;
    fs::path path;
    {
        const auto text = html_links(790'000, 100'000);
        file_size = text.size();
        path = write("many.html", text);
    }
    ASSERT_LT(file_size, browsing_data::largest_bookmark_file);
    const auto run = run_beside_neighbour("browser_fav_import_html", {{"path", path.string()}});
    EXPECT_THAT(failure_text(run.answer), HasSubstr("书签太多（超过 100000 个）"));
    EXPECT_TRUE(favorites().empty());
    EXPECT_LT(run.growth, 3 * file_size);
    EXPECT_LT(run.slowest, patient(1s));
}

TEST_F(HostileImports, AFileOfAsManyLinksAsAnImportTakesComesWholeAndHoldsLittleButItsAnswer) {
    const auto links = browsing_data::most_imported_bookmarks;
    const auto path = write("full.html", html_links(links));
    // The import is one transaction: beside it, the table is seen empty or whole.
    size_t seen_in_between = 0;
    const auto began = std::chrono::steady_clock::now();
    const auto run = run_beside_neighbour("browser_fav_import_html", Json{{"path", path.string()}}, [&] {
        const auto rows = must(vault->db.query_one<int64_t>("SELECT COUNT(*) FROM browser_favorites")).value_or(0);
        if (rows > 0 && static_cast<size_t>(rows) < links) ++seen_in_between;
    });
    ASSERT_TRUE(run.answer) << failure_text(run.answer);
    std::cout << fmt::format(
        "imported in {} ms; the table was seen half written {} times\n",
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count(),
        seen_in_between);
    EXPECT_EQ(seen_in_between, 0u);
    EXPECT_EQ((*run.answer)["report"]["added_urls"], links);
    EXPECT_EQ((*run.answer)["all"].size(), links);
    // The answer names every favorite, some 800 bytes each as a reply's JSON holds them: 77 MiB here. Beside it the
    // import holds neither its tree nor its rows nor the pages it wrote.
    EXPECT_LT(run.growth, 3 * browsing_data::largest_bookmark_file);
}

TEST_F(HostileImports, TagsOfMillionsOfAttributesCostNoMoreThanTheirFile) {
    std::string text = R"(<DL><p><DT><A HREF="https://a.test/")";
    for (int i = 0; i < 2'000'000; ++i) text += fmt::format(" a{}", i);
    text += ">A</A></DL>";
    const auto path = write("attributes.html", text);
    const auto file_size = text.size();
    text = {};
    const auto run = run_beside_neighbour("browser_fav_import_html", {{"path", path.string()}});
    ASSERT_TRUE(run.answer) << failure_text(run.answer);
    EXPECT_EQ((*run.answer)["report"]["added_urls"], 1);
    EXPECT_LT(run.growth, 3 * file_size);
}

TEST_F(HostileImports, AProfileOfTooManyBookmarksIsNeitherListedNorImportedAndHoldsNobodyUp) {
    {
        const auto text = chromium_links(700'000);
        ASSERT_LT(text.size(), browsing_data::largest_profile_bookmarks);
        profile(text);
    }
    const auto listed = run_beside_neighbour("browser_fav_sources", Json::object());
    ASSERT_TRUE(listed.answer) << failure_text(listed.answer);
    EXPECT_TRUE(listed.answer->empty());
    EXPECT_LT(listed.growth, 64u << 20);
    EXPECT_LT(listed.slowest, patient(1s));

    const auto imported =
        run_beside_neighbour("browser_fav_import_source", {{"browser", "chromium"}, {"profile", "Default"}});
    EXPECT_THAT(failure_text(imported.answer), HasSubstr("书签太多（超过 100000 个）"));
    EXPECT_TRUE(favorites().empty());
    EXPECT_LT(imported.growth, 64u << 20);
    EXPECT_LT(imported.slowest, patient(1s));
}

TEST_F(HostileImports, AProfileFileBeyondItsBoundIsNotReadAtAll) {
    const auto folder = profile(chromium_links(1));
    // A bookmark file followed by 300 MiB of nothing, written in no time as a hole.
    {
        const auto file = must(open_file(folder / "Bookmarks", O_WRONLY));
        ASSERT_EQ(ftruncate(file.get(), 300 << 20), 0);
    }
    const auto listed = run_beside_neighbour("browser_fav_sources", Json::object());
    ASSERT_TRUE(listed.answer) << failure_text(listed.answer);
    EXPECT_TRUE(listed.answer->empty());
    EXPECT_LT(listed.growth, 16u << 20);
    const auto imported =
        run_beside_neighbour("browser_fav_import_source", {{"browser", "chromium"}, {"profile", "Default"}});
    EXPECT_THAT(failure_text(imported.answer), HasSubstr("浏览器的收藏夹文件太大（超过 64 MiB）"));
    EXPECT_LT(imported.growth, 16u << 20);
}

TEST_F(HostileImports, AnIconCacheBeyondItsBoundIsNeitherCopiedNorRead) {
    const auto folder = profile(chromium_links(3));
    {
        PlainDatabase db(folder / "Favicons");
        db.run("CREATE TABLE icon_mapping (id INTEGER PRIMARY KEY, page_url TEXT, icon_id INTEGER)");
    }
    {
        const auto file = must(open_file(folder / "Favicons", O_WRONLY));
        ASSERT_EQ(ftruncate(file.get(), 3LL << 30), 0);
    }
    const auto written = written_bytes();
    const auto run =
        run_beside_neighbour("browser_fav_import_source", {{"browser", "chromium"}, {"profile", "Default"}});
    const auto wrote = written_bytes() - written;
    std::cout << fmt::format("the import wrote {} KiB\n", wrote >> 10);
    ASSERT_TRUE(run.answer) << failure_text(run.answer);
    EXPECT_EQ((*run.answer)["report"]["added_urls"], 3);
    EXPECT_EQ((*run.answer)["report"]["icons"], 0);
    EXPECT_LT(wrote, 16u << 20);
    EXPECT_LT(run.growth, 16u << 20);
    EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(HostileImports, OneIconThatManyPagesShareIsNotHeldOnceForEach) {
    constexpr size_t pages = 4'000;
    std::string text = R"({"roots":{"bookmark_bar":{"children":[)";
    for (size_t i = 0; i < pages; ++i)
        text += fmt::format(R"({}{{"name":"{}","type":"url","url":"https://h{}.evil.test/"}})", i ? "," : "", i, i);
    const auto folder = profile(text + "]}}}");
    {
        PlainDatabase db(folder / "Favicons");
        db.run(
            "CREATE TABLE icon_mapping (id INTEGER PRIMARY KEY, page_url TEXT, icon_id INTEGER);"
            "CREATE TABLE favicon_bitmaps (id INTEGER PRIMARY KEY, icon_id INTEGER, width INTEGER, image_data BLOB);"
            "INSERT INTO icon_mapping (page_url, icon_id) VALUES ('https://evil.test/', 1)");
        db.insert_bitmap(1, 32, png("shared", browsing_data::largest_icon_bytes));
    }
    size_t seen_in_between = 0;
    const auto run =
        run_beside_neighbour("browser_fav_import_source", Json{{"browser", "chromium"}, {"profile", "Default"}}, [&] {
            const auto icons = must(vault->db.query_one<int64_t>("SELECT COUNT(*) FROM browser_favicons")).value_or(0);
            if (icons > 0 && icons < 512) ++seen_in_between;
        });
    ASSERT_TRUE(run.answer) << failure_text(run.answer);
    EXPECT_EQ((*run.answer)["report"]["added_urls"], pages);
    // Each host that got the icon holds a copy of it: 32 MiB of them at most, whatever the pages ask.
    EXPECT_LE((*run.answer)["report"]["icons"], 512);
    EXPECT_GT((*run.answer)["report"]["icons"], 0);
    EXPECT_LT(run.growth, 96u << 20);
    // The icons too are stored in steps that others see between.
    EXPECT_GT(seen_in_between, 0u);
}

}  // namespace
}  // namespace tavik::test
