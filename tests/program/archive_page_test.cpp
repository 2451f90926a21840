/*
 * Works the archive page as a person would: scripts click and type in the page, file choosers are
 * answered from the test, and the outcome is checked both in the page's words and in the files
 * under the test's home. Each test opens the page itself before it uses the fixture's helper. A
 * click that opens a chooser is started with void and not awaited, so the script can return and
 * the test can go on to answer the chooser.
 */
#include "program/on_the_pages.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

struct ArchivePage : OnThePages {
    ArchivePage() { home.write("src/notes.txt", "记下的事"); }

    // Needs the archive page to be open already, and returns once the page lists the file.
    void add_the_file() const {
        act("void click('添加文件…')");
        answer_file_chooser("选择要压缩的文件", home / "src/notes.txt");
        act("see('notes.txt')");
    }
};

// Every tar form it offers to make, it opens again on the same page.
TEST_F(ArchivePage, OpensEachTarItMade) {
    act("await click('压缩解压'); see('可读')");
    int folders = 0;
    for (const std::string word : {"tar", "tar.gz", "tar.bz2", "tar.zst"}) {
        SCOPED_TRACE(word);
        // Making an archive empties the selection, so each round adds the file anew.
        add_the_file();
        const auto archive = home / fmt::format("src/notes.{}", word);
        act(fmt::format("await choose('格式', '.{}'); await click('压缩到第一个文件旁边'); see('已生成 {}')", word,
                        archive.native()));
        act("void click('选择压缩包…')");
        answer_file_chooser("选择压缩包", archive);
        // All four archives unpack to the name notes, and the folders of earlier rounds stay. The
        // first goes to src/notes; for tar.gz, folders is 2 and the page must pick "src/notes
        // (2)", up to "src/notes (4)" for tar.zst.
        const auto dest = ++folders == 1 ? home / "src/notes" : home / fmt::format("src/notes ({})", folders);
        act(fmt::format("await see('压缩包\\n{}'); await see('1 项'); await click('解压到此处'); see('已解压到 {}')",
                        archive.native(), dest.native()));
        EXPECT_EQ(home.read(dest / "notes.txt"), "记下的事");
        if (word == "tar.zst") shoot("archive-page-opened-tar-zst");
    }
}

// A refused entry is told in words on the page, with the files that did come out.
TEST_F(ArchivePage, SaysWhichEntriesWereRefusedAndThatTheOthersCameOut) {
    const auto archive = home / "photos.tar";
    const auto absolute = home / "abs/evil-abs.txt";
    python_output("tests/archive/hostile_archives.py", {"climbing", archive.native(), absolute.native()});
    act("await click('压缩解压'); void click('选择压缩包…')");
    answer_file_chooser("选择压缩包", archive);
    act("await see('5 项'); await click('解压到此处'); see('解压没有全部完成')");
    act("see('../escaped.txt、proj/../../up.txt 的路径指向解压目录之外')");
    act(fmt::format("see('{}（解为 {}） 是绝对路径')", absolute.native(), absolute.relative_path().native()));
    shoot("archive-page-refused");
    EXPECT_EQ(home.read("photos/proj/readme.txt"), "holiday photos\n");
    // The absolute entry is not refused but loses its leading slash: /h/abs/evil-abs.txt would
    // come out as photos/h/abs/evil-abs.txt.
    EXPECT_EQ(home.read(home / "photos" / absolute.relative_path()), "absolute\n");
}

// The archive takes the name typed before it is made, and holds only what is left in the selection.
TEST_F(ArchivePage, NamesTheArchiveAndDropsAnItemFromTheSelection) {
    home.write("src/draft.txt", "草稿");
    act("await click('压缩解压'); see('可读')");
    add_the_file();
    act("void click('添加文件…')");
    answer_file_chooser("选择要压缩的文件", home / "src/draft.txt");
    const auto draft = (home / "src/draft.txt").native();
    act(fmt::format("await see('{}'); await clickLabelled('移除 {}'); gone('{}')", draft, draft, draft));
    act("await type('压缩包名称', '假期/'); see('名称里不能有 /')");
    const auto archive = home / "src/假期 2026.tar.gz";
    // The complaint about the slash must go before the click, which shows that the new name was
    // accepted.
    act(fmt::format(
        "await type('压缩包名称', '假期 2026'); await choose('格式', '.tar.gz'); await gone('名称里不能有 /');"
        "await click('压缩到第一个文件旁边'); see('已生成 {}')",
        archive.native()));
    EXPECT_EQ(act("await see('还没有选择要压缩的文件'); "
                  "String(last('button', (it) => it.textContent.trim() === '压缩到第一个文件旁边').disabled)"),
              "true");
    shoot("archive-page-named");
    // Read back through the program rather than the page, so the removed draft is shown to be
    // missing from the archive itself.
    EXPECT_EQ(driver.call("archive_list", {{"path", archive}}).get<std::vector<std::string>>(),
              std::vector<std::string>{"notes.txt"});
}

// A listing that takes long has a stop button of its own, which ends it as cancelled.
TEST_F(ArchivePage, StopsAListingThatTakesLong) {
    const auto slow = home / "slow.tar.bz2";
    python_output("tests/archive/format_archives.py", {"zeros", slow.native(), "16", "4"});
    act("await click('压缩解压'); void click('选择压缩包…')");
    answer_file_chooser("选择压缩包", slow);
    // The listing must still be running here, since the stop button goes once it has ended.
    act("await see('停止读取')");
    shoot("archive-page-listing");
    act("await click('停止读取'); await see('已取消'); gone('停止读取')");
    shoot("archive-page-listing-stopped");
}

}  // namespace
}  // namespace tavik::test
