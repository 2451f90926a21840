#include <gmock/gmock.h>

#include <zlib.h>

#include "base/process.h"
#include "base/text.h"
#include "browsing_data/chromium_profiles.h"
#include "browsing_data/icons.h"
#include "data_fixture.h"
#include "support/eventually.h"

// Debian's Chromium writes a profile of its own, which is then imported as the user's installed browser would be.
namespace tavik::test {
namespace {

using namespace browsing_data;
using ::testing::ElementsAre;

/// A real 16 by 16 PNG of one colour, since the browser decodes what it stores.
std::string solid_png() {
    std::string raw;
    for (int row = 0; row < 16; ++row) {
        raw += '\0';
        for (int column = 0; column < 16; ++column) raw += "\xc8\x1e\x1e";
    }
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(size);
    auto chunk = [](std::string_view type, std::string_view data) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((data.size() >> shift) & 0xff);
        std::string body = std::string(type) + std::string(data);
        out += body;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xff);
        return out;
    };
    const std::string header("\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 13);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

/// As a user's own folders are, with one bookmark id given twice, so that the browser must write the file anew.
Json seeded_bookmarks(const std::string& page) {
    auto node = [](const std::string& id, const std::string& name, const std::string& url) {
        return Json{{"id", id}, {"type", "url"}, {"name", name}, {"url", url}, {"date_added", "13350000000000000"}};
    };
    return {{"version", 1},
            {"roots",
             {{"bookmark_bar",
               {{"id", "1"},
                {"type", "folder"},
                {"name", "Bookmarks bar"},
                {"children",
                 {node("7", "Local page", page),
                  {{"id", "7"},
                   {"type", "folder"},
                   {"name", "Tools"},
                   {"children",
                    {node("7", "Docs", "https://docs.example.org/"),
                     {{"id", "7"},
                      {"type", "folder"},
                      {"name", "Nested"},
                      {"children", {node("7", "Deep", "https://deep.example.org/a?b=1")}}}}}},
                  node("7", "Script", "javascript:void(0)")}}}},
              {"other",
               {{"id", "2"},
                {"type", "folder"},
                {"name", "Other bookmarks"},
                {"children", {node("7", "Other", "https://other.example.net/")}}}},
              {"synced",
               {{"id", "3"},
                {"type", "folder"},
                {"name", "Mobile bookmarks"},
                {"children", {node("7", "Phone", "https://phone.example.com/")}}}}}}};
}

class RealChromium : public BrowsingDataTest {
protected:
    RealChromium() {
        site.on(
            "GET", "/page.html",
            Reply{.body = R"(<!doctype html><title>Local</title><link rel="icon" type="image/png" href="/icon.png">)",
                  .headers = {{"Content-Type", "text/html"}}});
        site.on("GET", "/icon.png", Reply{.body = solid_png(), .headers = {{"Content-Type", "image/png"}}});
    }

    /// The browser, headless, on the user's Chromium folder, until it has written its bookmarks and the page's icon.
    void let_chromium_write(const std::string& page) {
        const auto profile = config / "chromium" / "Default";
        fs::create_directories(profile);
        must(write_file_atomically(profile / "Bookmarks", dump_json(seeded_bookmarks(page))));
        std::vector<std::string> args{"--headless=new",
                                      "--disable-gpu",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--user-data-dir=" + (config / "chromium").string(),
                                      page};
        // The browser won't start as root without it; users are not root.
        if (geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
        auto browser = must(ChildProcess::start({.program = "chromium", .args = args},
                                                {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null}));
        const auto scratch = home.path() / "poll";
        fs::create_directories(scratch);
        const bool written = eventually(
            [&]() -> bool {
                const auto text = read_file(profile / "Bookmarks");
                return text && contains(*text, "\"checksum\"") &&
                       !read_profile_favicons(profile, {page}, scratch).empty();
            },
            90s);
        browser.terminate(5s);
        ASSERT_TRUE(written) << "the browser wrote no bookmarks or no icon";
    }

    HttpServer site;
};

/// "kind name url date" of every node below `children`, a folder's children indented under it, in their order.
void chromium_lines(const Json& children, int depth, std::vector<std::string>& lines) {
    for (const auto& node : children) {
        const auto indent = std::string(2 * depth, ' ');
        if (node.value("type", "") == "folder") {
            lines.push_back(fmt::format("{}folder {}", indent, node.value("name", "")));
            chromium_lines(node.value("children", Json::array()), depth + 1, lines);
        } else {
            // Microseconds since 1601, as the browser keeps them; ours are Unix seconds.
            const auto date = std::stoll(node.value("date_added", "0")) / 1'000'000 - 11'644'473'600;
            lines.push_back(fmt::format("{}url {} {} {}", indent, node.value("name", ""), node.value("url", ""), date));
        }
    }
}

/// The same lines for our favorites below `parent`, in the order of their positions. A folder that holds no web
/// address at any depth is left out: the browser imports none, from its own files neither.
void favorite_lines(const std::vector<Favorite>& all, const std::string& parent, int depth,
                    std::vector<std::string>& lines) {
    std::vector<const Favorite*> children;
    for (const auto& favorite : all) {
        if (favorite.parent_id == parent) children.push_back(&favorite);
    }
    std::stable_sort(children.begin(), children.end(), [](const Favorite* a, const Favorite* b) {
        return std::tie(a->position, a->created_at) < std::tie(b->position, b->created_at);
    });
    for (const auto* favorite : children) {
        const auto indent = std::string(2 * depth, ' ');
        if (favorite->is_folder()) {
            std::vector<std::string> below;
            favorite_lines(all, favorite->id, depth + 1, below);
            if (std::none_of(below.begin(), below.end(),
                             [](const auto& line) { return trim(line).starts_with("url "); }))
                continue;
            lines.push_back(fmt::format("{}folder {}", indent, favorite->title));
            lines.insert(lines.end(), below.begin(), below.end());
        } else {
            lines.push_back(
                fmt::format("{}url {} {} {}", indent, favorite->title, favorite->url, favorite->created_at));
        }
    }
}

TEST_F(RealChromium, ReadsOurExportIntoTheSameTree) {
    if (!find_program("chromium")) GTEST_SKIP() << "Debian's chromium is not installed (scripts/packages.txt has it)";
    // Titles that the file must escape, addresses with an ampersand, a folder in a folder, an empty folder.
    auto at = [&](int64_t seconds) { clock.set_unix_seconds(seconds); };
    at(1'600'000'000);
    add_url("root:bar", "Local & <page>", "https://a.example.org/");
    const auto tools = add_folder("root:bar", "Tools \"quoted\"");
    at(1'600'000'100);
    add_url(tools, "Docs", "https://docs.example.org/a?b=1&c=2");
    const auto nested = add_folder(tools, "Nested > deeper");
    at(1'600'000'200);
    add_url(nested, "深层页面", "https://deep.example.org/path/page.html#part");
    add_folder(tools, "Empty");
    add_url("root:bar", "Last", "https://last.example.org/");
    at(1'650'000'000);
    add_url("root:other", "Other", "https://other.example.net/");
    const auto reading = add_folder("root:other", "Reading");
    add_url(reading, "Article", "https://read.example.com/1?x=y&z=w");
    const auto file = home.path() / "bookmarks.html";
    ASSERT_EQ(commands.call("browser_fav_export_html", {{"path", file.string()}, {"barTitle", "Bookmarks bar"}}), 6);

    // The browser imports a bookmark file only on a profile's first run, from the one its initial preferences name,
    // which Debian keeps in /etc/chromium: a mount namespace of the browser's own sees ours there.
    const auto preferences = home.path() / "preferences";
    fs::create_directories(preferences);
    must(write_file_atomically(
        preferences / "master_preferences",
        dump_json(Json{{"distribution", {{"import_bookmarks", false}, {"import_bookmarks_from_file", file.string()}}},
                       {"browser", {{"check_default_browser", false}}}})));
    const auto profile = home.path() / "chromium";
    std::vector<std::string> args{"--mount",
                                  "--propagation",
                                  "private",
                                  "sh",
                                  "-c",
                                  R"(mount --bind "$0" /etc/chromium && exec "$@")",
                                  preferences.string(),
                                  "chromium",
                                  "--no-sandbox",
                                  "--headless=new",
                                  "--force-first-run",
                                  "--lang=en-US",
                                  "--disable-gpu",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile.string(),
                                  "about:blank"};
    // For anyone else the namespace comes inside a user namespace. Either way the browser is root in it, where it
    // won't start with its sandbox; users are not root.
    if (geteuid() != 0) args.insert(args.begin(), "--map-root-user");
    auto browser = must(ChildProcess::start({.program = "unshare", .args = args},
                                            {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null}));
    const auto bookmarks = profile / "Default" / "Bookmarks";
    const bool imported = eventually(
        [&] {
            const auto text = read_file(bookmarks);
            return text && contains(*text, "https://read.example.com/1?x=y&z=w");
        },
        90s);
    browser.terminate(5s);
    ASSERT_TRUE(imported) << "the browser imported nothing from " << file;

    const auto written = must(parse_json(must(read_file(bookmarks))));
    const auto& roots = written["roots"];
    std::vector<std::string> theirs;
    chromium_lines(roots["bookmark_bar"]["children"], 0, theirs);
    // At its first run the browser puts the toolbar folder's nodes on its bar, and everything else into a folder
    // of its own at the end of the bar.
    const auto all = must(data.favorites.list());
    std::vector<std::string> ours;
    favorite_lines(all, "root:bar", 0, ours);
    ours.push_back("folder Imported");
    favorite_lines(all, "root:other", 1, ours);
    EXPECT_EQ(theirs, ours);
    EXPECT_THAT(roots["other"]["children"], ::testing::IsEmpty());
}

TEST_F(RealChromium, ItsProfileImportsWithItsIconsAndMergesOnASecondImport) {
    const auto page = site.url() + "/page.html";
    let_chromium_write(page);

    EXPECT_EQ(dump_json(commands.call("browser_fav_sources")),
              R"([{"browser":"chromium","profile":"Default","name":"Your Chromium","url_count":5}])")
        << "the browser's own Local State names the profile";
    const auto first = commands.call("browser_fav_import_source", {{"browser", "chromium"}, {"profile", "Default"}});
    EXPECT_EQ(dump_json(first["report"]),
              R"({"added_urls":5,"added_folders":3,"skipped":0,"unsupported":1,"icons":1})");
    const auto imported = favorite_tree();
    EXPECT_THAT(imported,
                ElementsAre("Mobile bookmarks/Phone@0 https://phone.example.com/",
                            "Nested/Deep@0 https://deep.example.org/a?b=1", "Tools/Docs@0 https://docs.example.org/",
                            "Tools/Nested@1 ", fmt::format("bar/Local page@0 {}", page), "bar/Tools@1 ",
                            "other/Mobile bookmarks@1 ", "other/Other@0 https://other.example.net/"));
    for (const auto& favorite : must(data.favorites.list())) {
        // The file's date, in Unix time.
        if (favorite.kind == "url") {
            EXPECT_EQ(favorite.created_at, 1'705'526'400);
        }
    }
    const auto icons = must(data.icons.data_urls());
    ASSERT_TRUE(icons.contains("127.0.0.1"));
    EXPECT_TRUE(icons.at("127.0.0.1").starts_with("data:image/png;base64,"));
    EXPECT_THAT(must(list_folder(temp)), ::testing::IsEmpty()) << "the copy of the icon cache is gone";

    const auto again = commands.call("browser_fav_import_source", {{"browser", "chromium"}, {"profile", "Default"}});
    EXPECT_EQ(dump_json(again["report"]),
              R"({"added_urls":0,"added_folders":0,"skipped":5,"unsupported":1,"icons":0})");
    EXPECT_EQ(favorite_tree(), imported);

    // Its export, read into an empty table, is the same tree with the same icon.
    const auto file = home.path() / "bookmarks.html";
    EXPECT_EQ(commands.call("browser_fav_export_html", {{"path", file.string()}, {"barTitle", "Bookmarks bar"}}), 5);
    for (const auto& favorite : must(data.favorites.list())) must(data.favorites.remove(favorite.id));
    must(vault->db.execute("DELETE FROM browser_favicons"));
    EXPECT_EQ(commands.call("browser_fav_import_html", {{"path", file.string()}})["report"]["icons"], 1);
    EXPECT_EQ(favorite_tree(), imported);
}

}  // namespace
}  // namespace tavik::test
