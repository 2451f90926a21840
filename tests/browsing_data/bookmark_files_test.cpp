#include <gmock/gmock.h>

#include "browsing_data/bookmark_html.h"
#include "data_fixture.h"

namespace tavik::test {
namespace {

using namespace browsing_data;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// A tree as "title" lines, children indented by two spaces; web addresses as "title <url>".
std::string outline(const std::vector<BookmarkNode>& nodes, int depth = 0) {
    std::string text;
    for (const auto& node : nodes) {
        text += std::string(depth * 2, ' ') + node.name + (node.folder ? "" : " <" + node.url + ">") + "\n";
        if (node.folder) text += outline(node.children, depth + 1);
    }
    return text;
}

class BookmarkFiles : public BrowsingDataTest {
protected:
    Json import_file(const fs::path& path) {
        return commands.call("browser_fav_import_html", {{"path", path.string()}});
    }
    std::string import_failure(const fs::path& path) {
        return commands.failure("browser_fav_import_html", {{"path", path.string()}});
    }
    fs::path write(const std::string& name, std::string_view text) {
        const auto path = home.path() / name;
        must(write_file_atomically(path, text));
        return path;
    }
};

TEST_F(BookmarkFiles, ExportsAnEmptyTableAsTheHeaderAndAnEmptyBar) {
    const auto path = home.path() / "out.html";
    EXPECT_EQ(commands.call("browser_fav_export_html", {{"path", path.string()}, {"barTitle", "Bar & <co>"}}), 0);
    EXPECT_EQ(must(read_file(path)),
              "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
              "<!-- This is an automatically generated file.\n"
              "     It will be read and overwritten.\n"
              "     DO NOT EDIT! -->\n"
              "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
              "<TITLE>Bookmarks</TITLE>\n"
              "<H1>Bookmarks</H1>\n"
              "<DL><p>\n"
              "    <DT><H3 ADD_DATE=\"1700000000\" LAST_MODIFIED=\"1700000000\" PERSONAL_TOOLBAR_FOLDER=\"true\">"
              "Bar &amp; &lt;co&gt;</H3>\n"
              "    <DL><p>\n"
              "    </DL><p>\n"
              "</DL><p>\n");
}

TEST_F(BookmarkFiles, ExportsTheTreeWithEscapedValuesAndTheParentDomainsIcon) {
    const auto folder = add_folder("root:bar", "Tools");
    add_url(folder, "A &amp; <b>", "https://mail.example.com/?q=\"x\"&y");
    add_url("root:other", "Other", "https://other.test/");
    must(data.icons.store({{"example.com", "image/gif", "GIF89a"}}, true, 1));
    const auto path = home.path() / "out.html";
    EXPECT_EQ(commands.call("browser_fav_export_html", {{"path", path.string()}, {"barTitle", "Bar"}}), 2);
    const auto text = must(read_file(path));
    EXPECT_THAT(text, HasSubstr("        <DT><H3 ADD_DATE=\"1700000000\" LAST_MODIFIED=\"1700000000\">Tools</H3>\n"
                                "        <DL><p>\n"
                                "            <DT><A HREF=\"https://mail.example.com/?q=&quot;x&quot;&amp;y\" "
                                "ADD_DATE=\"1700000000\" ICON=\"data:image/gif;base64,R0lGODlh\">"
                                "A &amp;amp; &lt;b&gt;</A>\n"
                                "        </DL><p>\n"
                                "    </DL><p>\n"
                                "    <DT><A HREF=\"https://other.test/\" ADD_DATE=\"1700000000\">Other</A>\n"
                                "</DL><p>\n"));
}

TEST_F(BookmarkFiles, AFailedExportLeavesTheFileThatWasThere) {
    add_url("root:bar", "A", "https://a.test/");
    EXPECT_EQ(commands
                  .failure("browser_fav_export_html",
                           {{"path", (home.path() / "missing" / "out.html").string()}, {"barTitle", "Bar"}})
                  .substr(0, 9),
              "IO_ERROR:");
    const auto path = write("kept.html", "the user's own file");
    must(vault->db.execute_batch("DROP TABLE browser_favicons"));
    EXPECT_EQ(commands.failure("browser_fav_export_html", {{"path", path.string()}, {"barTitle", "Bar"}}).substr(0, 15),
              "DATABASE_ERROR:");
    EXPECT_EQ(must(read_file(path)), "the user's own file");
    EXPECT_FALSE(fs::exists(home.path() / "missing"));
}

TEST_F(BookmarkFiles, ARelativePathIsRefusedRatherThanTakenFromWhereTheProgramRuns) {
    const fs::path relative = "tavik-relative-bookmarks.html";
    const auto export_failure =
        commands.failure("browser_fav_export_html", {{"path", relative.string()}, {"barTitle", "Bar"}});
    const bool written = fs::exists(fs::current_path() / relative);
    if (written) fs::remove(fs::current_path() / relative);
    EXPECT_FALSE(written);
    EXPECT_EQ(export_failure, "INVALID_INPUT: 参数无效: 书签文件要给完整路径：tavik-relative-bookmarks.html");
    EXPECT_EQ(import_failure(relative), "INVALID_INPUT: 参数无效: 书签文件要给完整路径：tavik-relative-bookmarks.html");
}

TEST_F(BookmarkFiles, ComeBackFromTheirOwnExportOnceAndOnlyOnce) {
    const auto folder = add_folder("root:bar", "Tools");
    add_url(folder, "A & B", "https://a.test/");
    add_url("root:bar", "Bar link", "https://bar.test/");
    add_url("root:other", "Other", "https://other.test/");
    must(data.icons.store({{"a.test", "image/gif", "GIF89a"}}, true, 1));
    const auto path = home.path() / "out.html";
    commands.call("browser_fav_export_html", {{"path", path.string()}, {"barTitle", "Bar"}});
    const auto before = favorite_tree();
    for (const auto& favorite : favorites()) commands.call("browser_fav_remove", {{"id", favorite["id"]}});
    must(vault->db.execute("DELETE FROM browser_favicons"));

    const auto imported = import_file(path);
    EXPECT_EQ(dump_json(imported["report"]),
              R"({"added_urls":3,"added_folders":1,"skipped":0,"unsupported":0,"icons":1})");
    EXPECT_EQ(imported["all"].size(), 4u);
    EXPECT_EQ(favorite_tree(), before);
    EXPECT_EQ(dump_json(import_file(path)["report"]),
              R"({"added_urls":0,"added_folders":0,"skipped":3,"unsupported":0,"icons":0})");
}

TEST(BookmarkHtml, ReadsWhatOtherBrowsersWriteTolerantly) {
    const auto source = must(parse_bookmarks_html(R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- <DL><A HREF="https://commented.test/">no</A> -->
<DL><p>
  <DT><H3 ADD_DATE="5">Outer</H3>
  <DL><p>
    <DT><H3 PERSONAL_TOOLBAR_FOLDER="TRUE">Nested bar</H3>
    <DL><p><DT><a href='https://nested.test/' add_date=-3>Nested &lt;b&gt;</a></DL><p>
  </DL><p>
  <DT><H3>Empty header</H3>
  <DT><A HREF=https://plain.test/ ADD_DATE="x" ICON="data:image/png;base64, iVBORw0KGgo= ">  Plain <i>em</i> </A>
  <DT><H3 ADD_DATE="7" PERSONAL_TOOLBAR_FOLDER="true">Toolbar</H3>
  <DL><p>
    <DT><A HREF="https://bar.test/" ADD_DATE="9">Bar</A>
  </DL><p>
</DL><p>
</DL></DL>
<DT><A HREF="https://after.test/">After</A>)"));
    EXPECT_EQ(outline(source.bar), "Bar <https://bar.test/>\n");
    EXPECT_EQ(outline(source.other),
              "Outer\n"
              "  Nested bar\n"
              "    Nested <b> <https://nested.test/>\n"
              "Empty header\n"
              "Plain <i>em</i> <https://plain.test/>\n"
              "After <https://after.test/>\n");
    EXPECT_EQ(source.other[0].date_added, 5);
    EXPECT_EQ(source.other[0].children[0].children[0].date_added, std::nullopt);
    EXPECT_EQ(source.bar[0].date_added, 9);
    EXPECT_EQ(source.icons.at("https://plain.test/"), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(BookmarkHtml, DecodesEntitiesInOnePass) {
    EXPECT_EQ(decode_html_entities("&amp;lt;"), "&lt;");
    EXPECT_EQ(decode_html_entities("&#x4E2D;&#20013;&#39;&apos;&quot;&nbsp;"), "中中''\"\u00a0");
    EXPECT_EQ(decode_html_entities("&copy; &#xD800; &#x110000; &#; & &verylongname1;"),
              "&copy; &#xD800; &#x110000; &#; & &verylongname1;");
    EXPECT_EQ(decode_html_entities("&abcdefghij;"), "&abcdefghij;");  // ten bytes: looked up, and unknown
    EXPECT_EQ(escape_html_attr("<\"&>"), "&lt;&quot;&amp;&gt;");
}

TEST(BookmarkHtml, KeepsFoldersNestedTooDeeplyInTheDeepestOneAllowed) {
    std::string text = "<DL><p>";
    for (int depth = 0; depth < 50'000; ++depth) text += "<DT><H3>F</H3><DL><p>";
    text += R"(<DT><A HREF="https://deep.test/">Deep</A>)";
    const auto source = must(parse_bookmarks_html(text));
    const BookmarkNode* node = &source.other.at(0);
    size_t depth = 1;
    while (!node->children.empty() && node->children[0].folder) {
        node = &node->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, deepest_bookmark_folder);
    ASSERT_EQ(node->children.size(), 1u);
    EXPECT_EQ(node->children[0].url, "https://deep.test/");
}

TEST_F(BookmarkFiles, RefusesFilesTooLargeOrWithoutBookmarks) {
    EXPECT_EQ(import_failure(write("none.html", "<html><body><p>hi</p></body></html>")),
              "INVALID_INPUT: 参数无效: 没在这个文件里找到书签（需要浏览器导出的 HTML 书签文件）");
    std::string large(largest_bookmark_file, ' ');
    large.replace(0, 40, R"(<A HREF="https://large.test/">L</A>     )");
    EXPECT_EQ(import_file(write("exact.html", large))["report"]["added_urls"], 1);
    large += ' ';
    EXPECT_EQ(import_failure(write("over.html", large)), "INVALID_INPUT: 参数无效: 文件太大，不像是书签文件");
    EXPECT_EQ(import_failure(home.path() / "missing.html").substr(0, 9), "IO_ERROR:");
    // Links without lists land among the other favorites; bytes that are not UTF-8 don't stop the import.
    const auto links =
        import_file(write("links.html", "<a href=\"https://x.test/\">X\xff</a><a href=\"ftp://y/\">Y</a>"));
    EXPECT_EQ(dump_json(links["report"]),
              R"({"added_urls":1,"added_folders":0,"skipped":0,"unsupported":1,"icons":0})");
    EXPECT_EQ(links["all"][1]["title"], "X\uFFFD");
}

}  // namespace
}  // namespace tavik::test
