/*
 * Follows a download from the choice of its file name to its stored record, with the test playing
 * the web engine. The first tests call the naming, folder and opening rules directly on a
 * temporary home. The fixture tests begin a download through the headless page downloads, feed,
 * finish or fail it there, and then look at the same download through the browser's commands, its
 * events, the files on disk and the database. Records reach the database later than the list in
 * memory, so flush() has to come before a query. A resumed download leaves the engine and fetches
 * its rest from the fixture's HTTP server.
 */
#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "browser/browser_fixture.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using browser::download_file_name;
using browser::download_target_path;
using testing::HasSubstr;

TEST(DownloadTarget, TakesTheFirstFreeNameAndNeverOneThatIsThere) {
    const TempHome home;
    const auto folder = home / "dl";
    must(create_folders(folder));
    struct Case {
        std::vector<std::string> there;
        std::string asked;
        std::string given;
    };
    // The number goes before the last extension only, so archive.tar.gz becomes archive.tar
    // (1).gz. A dot at the start begins no extension, so .profile gets its number at the end.
    const std::vector<Case> cases{
        {{}, "a.zip", "a.zip"},
        {{"a.zip"}, "a.zip", "a (1).zip"},
        {{"a.zip", "a (1).zip"}, "a.zip", "a (2).zip"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
        {{"README"}, "README", "README (1)"},
        {{".profile"}, ".profile", ".profile (1)"},
        // What a resume or the engine would write beside it counts as taken too.
        {{"b.iso.part"}, "b.iso", "b (1).iso"},
        {{"c.iso.wkdownload"}, "c.iso", "c (1).iso"},
    };
    for (const auto& [there, asked, given] : cases) {
        for (const auto& name : there) home.write(fs::path("dl") / name, "mine");
        // The call creates the file as well as choosing its name, which claims the name before any
        // byte arrives; a second download asking for it would get the next number.
        const auto made = must(download_target_path(folder / asked));
        EXPECT_EQ(made, folder / given) << asked;
        EXPECT_EQ(read_file(made).value_or("?"), "") << "a new empty file";
        for (const auto& name : there) EXPECT_EQ(home.read(fs::path("dl") / name), "mine");
        // Each case starts from an empty folder, or the files of the one before would count as
        // taken.
        fs::remove_all(folder);
        must(create_folders(folder));
    }
}

TEST(DownloadTarget, FailsWhenEveryNumberedNameIsTakenAndReplacesNothing) {
    const TempHome home;
    home.write("dl/x.bin", "0");
    // Plain writes: the names matter here, not the durability.
    for (int n = 1; n <= 999; ++n) std::ofstream(home / "dl" / fmt::format("x ({}).bin", n)) << n;
    const auto made = download_target_path(home / "dl" / "x.bin");
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error().message(), HasSubstr("没有空位"));
    EXPECT_EQ(home.read("dl/x.bin"), "0");
    EXPECT_EQ(home.read("dl/x (999).bin"), "999");
}

TEST(DownloadTarget, NamesLeadNowhereElseAndHideNothing) {
    // Only the last part of a path counts, so a name cannot climb out of the folder. Leading dots
    // go so that the file is not hidden, control characters and trailing dots and blanks go too,
    // and a name with nothing left becomes "download".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"a/b/c.txt", "c.txt"},
        {".bashrc", "bashrc"},
        {"..", "download"},
        {"", "download"},
        {"bad\nname\x01.txt", "badname.txt"},
        {"trailing. ", "trailing"},
    };
    for (const auto& [suggested, name] : cases) EXPECT_EQ(download_file_name(suggested), name) << suggested;
    // Bytes that are no UTF-8 are shown as such, and never cut the name down to its extension.
    const auto broken = download_file_name("2" + std::string(300, '\x9c') + ".gz...");
    EXPECT_FALSE(broken.starts_with('.')) << broken;
    EXPECT_TRUE(broken.ends_with(".gz")) << broken;
    // At most 200, not exactly: a replacement character takes three bytes, and a cut between two
    // of them can fall short of the limit. The plain letters below fill it, 196 of them and the
    // four bytes of .tar.
    EXPECT_LE(broken.size(), 200U);
    const auto longest = download_file_name(std::string(300, 'a') + ".tar");
    EXPECT_EQ(longest.size(), 200U);
    EXPECT_TRUE(longest.ends_with(".tar"));
}

TEST(DownloadFolder, TheSettingWhenItNamesAWritableFolderElseTheDesktops) {
    const TempHome home;
    const auto system = home / "Downloads";
    home.write("a-file", "x");
    must(create_folders(home / "chosen"));
    EXPECT_EQ(browser::download_dir("", system), system);
    // Blanks around the path are trimmed before it is looked at.
    EXPECT_EQ(browser::download_dir(fmt::format("  {}  ", (home / "chosen").string()), system), home / "chosen");
    // A relative path, a missing folder and a plain file each fall back on the desktop's folder,
    // so a stale setting does not stop downloads.
    for (const auto& unusable : {std::string("relative/dir"), (home / "missing").string(), (home / "a-file").string()})
        EXPECT_EQ(browser::download_dir(unusable, system), system) << unusable;
}

TEST(DownloadOpening, RefusesWhatWouldRunByItsModeItsNameOrTheDesktopsWord) {
    const TempHome home;
    const auto plain = home.write("notes.txt", "hello");
    EXPECT_FALSE(browser::runs_when_opened(plain, false));
    // The second argument is the desktop's own verdict, and it is enough by itself: the same text
    // file is refused once it is true.
    EXPECT_TRUE(browser::runs_when_opened(plain, true));
    const auto marked = home.write("tool", "#!/bin/sh\n");
    // The owner's execute bit is set on a name without an extension, so the refusal does not come
    // from the extensions tried below.
    chmod(marked.c_str(), 0744);
    EXPECT_TRUE(browser::runs_when_opened(marked, false));
    // Extensions are compared without regard to case, as SH, AppImage and EXE show.
    for (const auto* name : {"a.desktop", "b.SH", "c.run", "d.AppImage", "e.deb", "f.rpm", "g.jar", "h.py", "i.EXE"})
        EXPECT_TRUE(browser::runs_when_opened(home.write(name, "x"), false)) << name;
}

// Bytes come from two sides here: what the test hands to page_downloads stands for the engine's
// own transfer, and what the server sends is fetched by the browser itself when it resumes.
class Downloads : public BrowserTest {
protected:
    Downloads() {
        server.on("GET", "/file.bin", [this](const ReceivedRequest& request) { return serve(request); });
    }

    /// The body whole, or the range asked for, with its tag.
    Reply serve(const ReceivedRequest& request) const {
        net::Headers headers{{"ETag", "\"v1\""}, {"Content-Type", "application/octet-stream"}};
        const auto range = request.header("Range");
        if (!range || !range->starts_with("bytes=")) return {.body = body, .headers = headers};
        // For "bytes=40000-" the number is read up to the hyphen, giving 40000, and the answer is
        // 206 with "bytes 40000-99999/100000" and the last 60,000 bytes. The end of a range is not
        // read, so this serves ranges that run to the end of the body.
        const auto start = std::stoul(range->substr(6));
        headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", start, body.size() - 1, body.size()));
        return {.status = 206, .body = body.substr(start), .headers = headers};
    }

    /// A download begun by the tab's page.
    uint64_t start(TabId tab, uint64_t engine_id, const std::string& name = "file.bin",
                   const std::string& env = "default") {
        // The engine's number for the transfer is not the record's id, which the browser gives and
        // this helper returns. Commands take the record's id, page_downloads the engine's number.
        const auto target = page_downloads.start_download({.id = engine_id,
                                                           .env = env,
                                                           .label = browser::tab_page_label(tab),
                                                           .url = server.url("/file.bin"),
                                                           .suggested_name = name},
                                                          body.size());
        // A target comes back at once only while the person is not asked, so tests that turn the
        // question on call start_download themselves.
        EXPECT_TRUE(target);
        // The list in memory has the newest record last, while the list the command returns has it
        // first.
        return browser.downloads().list().back().id;
    }
    // Looks the record up through the command, so a test sees what the interface sees. The result
    // is a copy, to be fetched again after each change, and is null once the record is gone.
    Json item(uint64_t id) {
        for (const auto& found : commands.call("browser_downloads_list")) {
            if (found["id"] == id) return found;
        }
        return nullptr;
    }
    // One event can carry several items; they are laid out in the order they were sent, so the
    // first and last show how a download began and ended.
    std::vector<Json> announced() const {
        std::vector<Json> items;
        for (const auto& event : events_named("browser://downloads")) {
            for (const auto& one : event.payload["items"]) items.push_back(one);
        }
        return items;
    }
    fs::path downloads() const { return home / "Downloads"; }

    /// The engine's download side, which the test plays.
    HeadlessPageDownloads& page_downloads = pages.page_downloads;

    HttpServer server;
    // The letters repeat every 26 bytes, and 40,000 is no multiple of 26: a rest joined at the
    // wrong place, such as the start of the body, would not match.
    const std::string body = [] {
        std::string bytes(100'000, 0);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
        return bytes;
    }();
};

TEST_F(Downloads, ADownloadIsRecordedAnnouncedStoredAndOpened) {
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    const auto id = start(tab, 1);
    auto listed = item(id);
    EXPECT_EQ(listed["state"], "downloading");
    EXPECT_EQ(listed["tab_id"], tab);
    // The site comes from the download's own address, the local server, and not from the tab's
    // page at a.example.
    EXPECT_EQ(listed["site"], "127.0.0.1");
    EXPECT_EQ(listed["path"], (downloads() / "file.bin").string());
    EXPECT_TRUE(platform.dialogs.asked.get().empty()) << "nothing is asked unless the setting says so";
    // Guards the number of members the interface receives, so one added or lost shows up here.
    EXPECT_EQ(listed.size(), 14U);
    EXPECT_TRUE(browser.downloads().has_unfinished(tab));
    // Opening is refused while the bytes are still arriving, although the file already exists
    // under its final name.
    EXPECT_EQ(commands.failure("browser_download_open", {{"id", id}}), "INVALID_INPUT: 参数无效: 还没下载完");

    page_downloads.receive(1, body);
    page_downloads.finish_download(1);
    listed = item(id);
    EXPECT_EQ(listed["state"], "completed");
    EXPECT_EQ(listed["received"], body.size());
    EXPECT_EQ(listed["total"], body.size());
    EXPECT_FALSE(browser.downloads().has_unfinished(tab));
    const auto states = announced();
    EXPECT_EQ(states.front()["state"], "downloading");
    EXPECT_EQ(states.back()["state"], "completed");

    // Writes the waiting records out; without it the query could still find an earlier state or no
    // row.
    browser.downloads().flush();
    EXPECT_EQ(must(vault->db.query_one<std::string>("SELECT state FROM browser_downloads WHERE id = ?1", {id})),
              "completed");

    commands.call("browser_download_open", {{"id", id}});
    commands.call("browser_download_reveal", {{"id", id}});
    // Opening and revealing both hand the file's path to the desktop while the file exists.
    EXPECT_THAT(platform.opener.opened.get(), testing::ElementsAre(listed["path"], listed["path"]));
    fs::remove(listed["path"].get<std::string>());
    EXPECT_EQ(commands.failure("browser_download_open", {{"id", id}}), "NOT_FOUND: 未找到: 文件已被移动或删除");
    // The file gone, its folder is shown.
    commands.call("browser_download_reveal", {{"id", id}});
    EXPECT_EQ(platform.opener.opened.get().back(), downloads().string());
    EXPECT_EQ(commands.failure("browser_download_open", {{"id", 999}}), "NOT_FOUND: 未找到: 下载记录不存在");
}

TEST_F(Downloads, WhenAskingThePersonSaysWhereAndACancelLeavesNothingWhilePopupsNeverAsk) {
    must(vault->settings.set("browser.download_ask", "true"));
    show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    // Both the proposed name and the one the person will choose are taken beforehand, so each has
    // to be numbered by itself.
    home.write("Downloads/file.bin", "mine");
    home.write("picked/taken.bin", "mine too");
    const auto begin = [&](uint64_t engine, std::string label) {
        return page_downloads.start_download({.id = engine,
                                              .env = "default",
                                              .label = std::move(label),
                                              .url = server.url("/file.bin"),
                                              .suggested_name = "file.bin"},
                                             body.size());
    };
    // The answer arrives after start_download has returned, so the target must be waited for; an
    // empty path comes back if it does not come in time.
    const auto target_of = [&](uint64_t engine) {
        std::optional<fs::path> target;
        EXPECT_TRUE(eventually([&] {
            target = page_downloads.download(engine).target;
            return target.has_value();
        }));
        return target.value_or("");
    };
    const auto live = [&](uint64_t engine) { return page_downloads.download(engine).live; };

    // The question starts at the free name the download would take; a chosen name that is taken is kept too.
    platform.dialogs.chosen.set({(home / "picked" / "taken.bin").string()});
    EXPECT_EQ(begin(1, browser::tab_page_label(tab)), std::nullopt) << "the engine waits for the answer";
    // The person chose a name that exists. It is numbered like any other instead of being
    // replaced, and the record takes the new name too.
    EXPECT_EQ(target_of(1), home / "picked" / "taken (1).bin");
    const auto asked = platform.dialogs.asked.get();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].kind, platform::FileChoice::Kind::Save);
    EXPECT_EQ(asked[0].parent_window, "main");
    // The proposal skips the taken file.bin, so the dialog opens on a name that is free.
    EXPECT_EQ(asked[0].default_path, (downloads() / "file (1).bin").string());
    page_downloads.receive(1, body);
    page_downloads.finish_download(1);
    const auto saved = browser.downloads().list().back();
    EXPECT_EQ(saved.state, browser::DownloadState::Completed);
    EXPECT_EQ(saved.path, (home / "picked" / "taken (1).bin").string());
    EXPECT_EQ(saved.name, "taken (1).bin");
    EXPECT_EQ(read_file(saved.path).value_or(""), body);
    EXPECT_EQ(home.read("picked/taken.bin"), "mine too");

    // Cancelled: the engine is told, and neither a record nor a file is left.
    platform.dialogs.chosen.set({});
    begin(2, browser::tab_page_label(tab));
    EXPECT_TRUE(eventually([&] { return !live(2); }));
    // The one record left is the first download's.
    EXPECT_EQ(browser.downloads().list().size(), 1U);
    // Only the file put there at the start remains: the name proposed to the person left no empty
    // file behind.
    EXPECT_EQ(list_folder(downloads()).value().size(), 1U);

    // A popup's download goes where the setting says, unasked.
    const auto popup =
        pages.decide_new_window({.opener = browser::tab_page_label(tab), .url = "", .user_gesture = true, .size = {}});
    ASSERT_EQ(popup.kind, platform::NewWindowDecision::Kind::Popup);
    // The target comes back at once although the setting to ask is still on. It is file (1).bin
    // again because the cancelled download gave that name back.
    EXPECT_EQ(begin(3, popup.label), downloads() / "file (1).bin");
    // A popup is no tab in the strip, so its download is booked on the tab that opened it.
    EXPECT_EQ(browser.downloads().list().back().tab_id, tab);
    // Two questions for the first two downloads and none for the popup's.
    EXPECT_EQ(platform.dialogs.asked.get().size(), 2U);
}

// A start acts on the notes in our data folder: a download never lands there, set as the folder or chosen in the
// dialog.
TEST_F(Downloads, NoneLandsInOurOwnFolders) {
    const auto own = home.folders().app_data() / "staging";
    fs::create_directories(own);
    // Compared with the folder at the end, so a file left by either attempt would show, even an
    // empty one made to claim a name.
    const auto before = names_in(own);
    must(vault->settings.set("browser.download_dir", own.string()));
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    EXPECT_EQ(page_downloads.start_download({.id = 1,
                                             .env = "default",
                                             .label = browser::tab_page_label(tab),
                                             .url = server.url("/file.bin"),
                                             .suggested_name = "4000002-Documents.json"},
                                            body.size()),
              std::nullopt);
    // No target can also mean that the person is being asked, so the record has to show that this
    // one was refused, and why.
    const auto refused = browser.downloads().list().back();
    EXPECT_EQ(refused.state, browser::DownloadState::Failed);
    EXPECT_THAT(refused.error.value_or(""), testing::HasSubstr("不能下载到 Tavik 自身的数据目录里"));

    // The folder setting no longer leads into our data, so what is tested next is the path chosen
    // in the dialog.
    must(vault->settings.set("browser.download_dir", ""));
    must(vault->settings.set("browser.download_ask", "true"));
    show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
    platform.dialogs.chosen.set({(own / "chosen.json").string()});
    page_downloads.start_download({.id = 2,
                                   .env = "default",
                                   .label = browser::tab_page_label(tab),
                                   .url = server.url("/file.bin"),
                                   .suggested_name = "chosen.json"},
                                  body.size());
    // The refusal follows the dialog's answer, after start_download has returned; the engine must
    // be told to drop its transfer as well.
    EXPECT_TRUE(eventually([&] { return !page_downloads.download(2).live; }));
    EXPECT_EQ(browser.downloads().list().back().state, browser::DownloadState::Failed);
    EXPECT_EQ(names_in(own), before);
}

TEST_F(Downloads, AFileThatWouldRunIsNeverOpened) {
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    for (const auto* name : {"setup.sh", "Tool.AppImage"}) {
        // Records stay in the list, so its size plus one gives each round an engine number not
        // used before: 1, then 2.
        const auto engine = browser.downloads().list().size() + 1;
        const auto id = start(tab, engine, name);
        // Finished first, so that the refusal is about the kind of file and not about a download
        // still running.
        page_downloads.finish_download(engine);
        EXPECT_EQ(commands.failure("browser_download_open", {{"id", id}}),
                  "INVALID_INPUT: 参数无效: 这类文件一点就会运行，请在文件夹里确认来源后再自己打开")
            << name;
    }
    // The refusal must come before the desktop's opener is called, not after it.
    EXPECT_TRUE(platform.opener.opened.get().empty());
}

TEST_F(Downloads, PausedItKeepsItsBytesAndResumesWithARangeForTheRestThroughTheListener) {
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    // The tag and the cookies are what the engine knows of the transfer. They are set before the
    // download starts, because the resume has to repeat them in a request of its own.
    page_downloads.etag = "\"v1\"";
    page_downloads.cookies = "session=abc";
    const auto id = start(tab, 1);
    page_downloads.receive(1, body.substr(0, 40'000));
    // A running download cannot be resumed; the state decides which commands are allowed, as the
    // second pause below shows too.
    EXPECT_EQ(commands.failure("browser_download_resume", {{"id", id}}),
              "INVALID_INPUT: 参数无效: 这个下载现在不能这样操作");

    commands.call("browser_download_pause", {{"id", id}});
    auto listed = item(id);
    EXPECT_EQ(listed["state"], "paused");
    EXPECT_EQ(listed["received"], 40'000);
    EXPECT_TRUE(listed["can_resume"]);
    // A paused download still counts as unfinished for its tab.
    EXPECT_TRUE(browser.downloads().has_unfinished(tab));
    // The name is held beside the bytes kept, though the engine took its own file away.
    EXPECT_EQ(read_file(downloads() / "file.bin").value_or("gone"), "");
    EXPECT_EQ(commands.failure("browser_download_pause", {{"id", id}}),
              "INVALID_INPUT: 参数无效: 这个下载现在不能这样操作");

    commands.call("browser_download_resume", {{"id", id}});
    // The rest is fetched in the background, so the state is polled; on failure the whole record
    // is printed.
    ASSERT_TRUE(eventually([&] { return item(id)["state"] == "completed"; })) << item(id).dump();
    // The 40,000 bytes kept and the 60,000 fetched make up the body, without a gap or an overlap.
    EXPECT_EQ(read_file(item(id)["path"].get<std::string>()).value_or(""), body);
    const auto asked = server.requests();
    // One request in all: the first part came from the engine, so the server sees just the resume.
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].header("Range"), "bytes=40000-");
    // If-Range lets a server send the whole file when the tag no longer matches, so that new bytes
    // are not joined to old ones.
    EXPECT_EQ(asked[0].header("If-Range"), "\"v1\"");
    EXPECT_EQ(asked[0].header("Cookie"), "session=abc");
    // Both helper files go once the download is complete; a leftover .part would make the name
    // count as taken the next time.
    EXPECT_FALSE(path_exists(downloads() / "file.bin.part"));
    EXPECT_FALSE(path_exists(downloads() / "file.bin.part.meta"));
}

TEST_F(Downloads, CancellingAPausedDownloadRemovesWhatItKept) {
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    page_downloads.etag = "\"v1\"";
    const auto id = start(tab, 1);
    page_downloads.receive(1, body.substr(0, 10));
    commands.call("browser_download_pause", {{"id", id}});
    // A paused download has no engine transfer left to cancel, so the browser itself must remove
    // the bytes kept and the empty file that holds the name.
    commands.call("browser_download_cancel", {{"id", id}});
    EXPECT_EQ(item(id)["state"], "cancelled");
    EXPECT_FALSE(browser.downloads().has_unfinished(tab));
    // Nothing at all may be left, neither the file nor the partial one nor its notes.
    EXPECT_TRUE(list_folder(downloads()).value().empty());

    // A running one is cancelled through the engine, which says so.
    const auto running = start(tab, 2);
    commands.call("browser_download_cancel", {{"id", running}});
    EXPECT_EQ(item(running)["state"], "cancelled");
    // A cancelled download has reached its end, so cancelling it again is refused.
    EXPECT_EQ(commands.failure("browser_download_cancel", {{"id", running}}),
              "INVALID_INPUT: 参数无效: 这个下载现在不能这样操作");
}

TEST_F(Downloads, RemovingAndClearingKeepWhatIsStillUnfinished) {
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    const auto done = start(tab, 1);
    page_downloads.finish_download(1);
    const auto failed = start(tab, 2);
    page_downloads.fail_download(2, "network gone");
    const auto running = start(tab, 3);
    EXPECT_EQ(item(failed)["error"], "network gone");
    EXPECT_FALSE(item(failed)["can_resume"]);

    // The running one is asked for as well. It is passed over without an error, and the event
    // below names only the id that was really removed.
    commands.call("browser_download_remove", {{"ids", {done, running}}});
    EXPECT_TRUE(item(done).is_null());
    EXPECT_FALSE(item(running).is_null());
    EXPECT_EQ(events_named("browser://downloads").back().payload["removed"], Json::array({done}));
    // Clearing takes failed downloads as well as completed ones; what is still running stays.
    commands.call("browser_downloads_clear");
    EXPECT_TRUE(item(failed).is_null());
    EXPECT_FALSE(item(running).is_null());
    browser.downloads().flush();
    // The row left is the running download's: the removals reach the table as well as the list.
    EXPECT_EQ(must(vault->db.query_one<int64_t>("SELECT COUNT(*) FROM browser_downloads")), 1);
    // Newest first.
    page_downloads.finish_download(3);
    const auto fourth = start(tab, 4);
    // The order goes by age and not by state: the fourth, still running, stands before the third,
    // which has finished.
    const auto list = commands.call("browser_downloads_list");
    EXPECT_EQ(list[0]["id"], fourth);
    EXPECT_EQ(list[1]["id"], running);
}

TEST_F(Downloads, AnEnvironmentsDataCountsAndClearsItsFinishedDownloadsOnly) {
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    start(tab, 1);
    page_downloads.finish_download(1);
    const auto running = start(tab, 2);
    // Two downloads exist, but the usage counts the finished one alone, the same one that clearing
    // may remove.
    EXPECT_EQ(commands.call("browser_data_usage")["download_count"], 1);
    // All other kinds of data are switched off, so the report speaks of downloads alone.
    const auto report = commands.call(
        "browser_clear_data",
        {{"selection", {{"cache", false}, {"site_data", false}, {"history", false}, {"downloads", true}}}});
    EXPECT_EQ(report["downloads_removed"], 1);
    EXPECT_EQ(browser.downloads().list().size(), 1U);
    EXPECT_EQ(browser.downloads().list()[0].id, running);
    browser.downloads().flush();
    EXPECT_EQ(must(vault->db.query_one<int64_t>("SELECT COUNT(*) FROM browser_downloads")), 0);
}

TEST_F(Downloads, ATemporaryEnvironmentKeepsNoRowAndItsClosingInterruptsItsDownloads) {
    add_temp_env("temp-1");
    const auto tab = add_tab({.env = "temp-1", .url = "https://a.example/", .page = Page::live});
    const auto id = start(tab, 1, "file.bin", "temp-1");
    // Closing the environment takes its tabs away and cuts the transfer off, but the record stays
    // in the list and says why it failed.
    browser.env_tabs().close_env("temp-1");
    const auto listed = item(id);
    EXPECT_EQ(listed["state"], "failed");
    EXPECT_EQ(listed["error"], "所在的浏览环境被关闭，下载已中断");
    EXPECT_FALSE(listed["can_resume"]);
    browser.downloads().flush();
    // The record lives in memory alone: even after a flush a temporary environment leaves nothing
    // in the table.
    EXPECT_EQ(must(vault->db.query_one<int64_t>("SELECT COUNT(*) FROM browser_downloads")), 0);
}

// The exit's order: the pages close first, the tabs stay for the next start, and every unfinished download ends as
// the next start would read it, its engine transfer cancelled, before any part of the browser goes.
TEST_F(Downloads, AtExitThePagesCloseAndEveryUnfinishedDownloadEndsWhileTheTabsStay) {
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    const auto other = add_tab({.url = "https://b.example/", .page = Page::live});
    const auto done = start(tab, 1);
    page_downloads.finish_download(1);
    const auto running = start(tab, 2);
    const auto elsewhere = start(other, 3);
    // One unfinished download has received bytes and the other none; both must end the same way.
    page_downloads.receive(3, body.substr(0, 10));

    // The pages go before the downloads are stopped. After both steps the registry must still hold
    // the tabs, which the next start needs.
    browser.close_every_page();
    browser.downloads().stop();
    for (const auto id : {tab, other}) {
        EXPECT_FALSE(pages.has_page(browser::tab_page_label(id))) << id;
        EXPECT_TRUE(browser.registry().lock()->find_tab(id)) << id;
    }
    EXPECT_EQ(item(done)["state"], "completed");
    for (const auto id : {running, elsewhere}) {
        const auto listed = item(id);
        EXPECT_EQ(listed["state"], "failed") << id;
        EXPECT_EQ(listed["error"], "Tavik 关闭时还没下完，已中断") << id;
        EXPECT_FALSE(listed["can_resume"]) << id;
    }
    // The record alone could say "failed" while bytes went on arriving, so the engine's side is
    // checked as well.
    EXPECT_FALSE(page_downloads.downloads.at(2).live) << "the engine's transfer went on";
    EXPECT_FALSE(page_downloads.downloads.at(3).live) << "the engine's transfer went on";
    browser.downloads().flush();
    // The two interrupted downloads; the completed one keeps its state.
    EXPECT_EQ(must(vault->db.query_one<int64_t>("SELECT COUNT(*) FROM browser_downloads WHERE state = 'failed'")), 2);
}

TEST_F(Downloads, AtStartTheStoredOnesComeBackPrunedAndUnfinishedOnesFailed) {
    const auto now = clock.unix_seconds();
    // 91 days of 86,400 seconds back, past the age up to which records are kept.
    const auto old = now - 91 * 86'400;
    for (int id = 1; id <= 502; ++id) {
        // Row 1 is too old, row 500 has a state nobody knows, and rows 501 and 502 are as a run
        // that ended in the middle would leave them.
        const auto state = id == 501 ? "downloading" : id == 502 ? "paused" : id == 500 ? "odd" : "completed";
        must(vault->db.execute(
            "INSERT INTO browser_downloads (id, env_id, url, site, name, path, total, received, state, error, "
            "started_at) VALUES (?1, 'default', 'https://a.example/f', 'a.example', 'f', '/tmp/f', 10, 10, ?2, NULL, "
            "?3)",
            {id, state, id == 1 ? old : now}));
    }
    // The rows were written after the browser had been built, so loading is asked for here, as a
    // start would do it.
    browser.downloads().load();
    const auto list = browser.downloads().list();
    ASSERT_EQ(list.size(), 500U);
    // Of 502 rows the first goes for its age, which leaves 501. The limit of 500 then drops the
    // oldest left, row 2, so the list runs from 3 to 502.
    EXPECT_EQ(list.front().id, 3U);
    EXPECT_EQ(list.back().id, 502U);
    EXPECT_EQ(list.back().state, browser::DownloadState::Failed);
    EXPECT_EQ(list.back().error, "Tavik 关闭时还没下完，已中断");
    // Index 497 in a list that starts at id 3 is id 500. An unknown state is read as failed
    // instead of stopping the load.
    EXPECT_EQ(list[497].state, browser::DownloadState::Failed);  // "odd"
    // The next download's id follows the highest stored one.
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    // 502 + 1: ids continue after the stored ones, so a new record cannot take the place of an old
    // row. The 1 passed in is just the engine's number.
    EXPECT_EQ(start(tab, 1), 503U);
}

}  // namespace
}  // namespace tavik::test
