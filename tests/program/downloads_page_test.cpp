// The download list as a person uses it: opened from the browser's bar while pages download, a download paused and
// resumed from its row; and a download that asks where it goes, answered and cancelled in the desktop's save dialog.

#include "program/on_the_pages.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

constexpr size_t file_size = 4 << 20;
constexpr size_t stall_at = 1 << 20;
constexpr std::string_view save_dialog = "下载到哪里";

class DownloadsPage : public OnThePages {
protected:
    DownloadsPage() {
        // The route added last wins.
        server.on("GET", "/*", [this](const ReceivedRequest& request) {
            const auto name = request.path.substr(1);
            net::Headers headers{{"Content-Type", "application/octet-stream"},
                                 {"Content-Disposition", fmt::format("attachment; filename=\"{}\"", name)},
                                 {"ETag", "\"one\""}};
            if (const auto range = request.header("Range")) {
                const auto start = std::stoul(range->substr(std::string_view("bytes=").size()));
                headers.emplace_back("Content-Range",
                                     fmt::format("bytes {}-{}/{}", start, body.size() - 1, body.size()));
                return Reply{.status = 206, .body = body.substr(start), .headers = headers};
            }
            const Reply whole{.body = name == "report.txt" ? "report\n" : body, .headers = headers};
            return name == "archive.bin" ? whole.stalled_after(stall_at) : whole;
        });
        server.on("GET", "/",
                  Reply{.body = "<!doctype html><title>文件</title><p>files</p>",
                        .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
    }
    void SetUp() override { screen.await_window("Tavik"); }

    void ask_for(const std::string& name) const {
        const auto label = fmt::format("tavik-browser-{}", tab);
        ASSERT_TRUE(eventually([&] {
            const auto answer =
                driver.request({{"eval", "location.href + ' ' + document.readyState"}, {"window", label}});
            return answer && *answer == server.url("/") + " complete";
        }));
        (void)driver.request({{"eval", fmt::format("location.href = '/{}'; ''", name)}, {"window", label}});
    }

    /// Every file under the home whose name begins so.
    std::vector<fs::path> files_named(std::string_view start) const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(home.path()))
            if (entry.path().filename().native().starts_with(start)) found.push_back(entry.path());
        return found;
    }

    const std::string body = std::string(file_size, 'x');
    HttpServer server;
    uint64_t tab = 0;
};

TEST_F(DownloadsPage, ShowsTheDownloadsWithTheirProgressAndPausesAndResumesOne) {
    act("await click('浏览器'); await field('地址栏'); ''");
    tab = driver.call("browser_tab_new", {{"url", server.url("/")}});
    ask_for("report.txt");
    // A second address while the first is still coming would end the first.
    ASSERT_TRUE(eventually([&] {
        const auto list = driver.call("browser_downloads_list");
        return list.size() == 1 && list[0]["state"] == "completed";
    }));
    ask_for("archive.bin");

    act("await clickLabelled('下载'); await see('report.txt'); await see('archive.bin'); await see('已完成'); "
        "await see('1.0 MiB / 4.0 MiB'); "
        "await grown('the dialog in place'); ''");
    shoot("downloads-list");
    act("await clickLabelled('暂停'); await see('已暂停'); ''");
    shoot("downloads-paused");
    act("await clickLabelled('继续'); await gone('已暂停'); await gone('下载中'); await see('4.0 MiB'); ''");
    shoot("downloads-resumed");
    EXPECT_EQ(read_file(home / "Downloads" / "archive.bin").value_or(""), body);
    EXPECT_EQ(read_file(home / "Downloads" / "report.txt").value_or(""), "report\n");
}

// A file that a link gives shows below the page as it comes, beside no more than the toolbar's badge before.
TEST_F(DownloadsPage, ADownloadThatStartsShowsBelowThePageWithItsProgress) {
    act("await click('浏览器'); await field('地址栏'); ''");
    tab = driver.call("browser_tab_new", {{"url", server.url("/")}});
    ask_for("archive.bin");
    act("const bar = await until('the download bar', () => document.querySelector('[aria-label=\"本窗口的下载\"]'));"
        "await until('its progress', () => bar.innerText.includes('archive.bin') && "
        "bar.innerText.includes('1.0 MiB / 4.0 MiB')); ''");
    // The page gives up the bar's height: nothing of ours would show over it.
    const auto bar = box_of(R"(document.querySelector('[aria-label="本窗口的下载"]'))");
    const auto area = box_of("document.querySelector('.browser-page-area')");
    EXPECT_LE(area.y + area.h, bar.y);
    shoot("downloads-bar");

    // Its item opens the list; the bar goes when closed.
    act("document.querySelector('.download-chip').click(); await see('下载中'); ''");
    act("await click('关闭'); await clickLabelled('关闭下载栏'); "
        "await until('no bar', () => !document.querySelector('[aria-label=\"本窗口的下载\"]')); ''");
}

TEST_F(DownloadsPage, WhenSwitchedOnTheSaveDialogSaysWhereADownloadGoesAndItsCancelLeavesNoFile) {
    act("await click('设置'); await pick('浏览器', 'tab'); await see('下载前询问保存位置'); "
        "press(await until('switch', () => document.querySelector('button[aria-label=\"下载前询问保存位置\"]'))); "
        "''");
    // The key is there only once the switch's first write has landed.
    ASSERT_TRUE(eventually([&] {
        const auto stored = driver.invoke("get_config", {{"key", "browser.download_ask"}});
        return stored && *stored == "true";
    }));
    act("await until('on', () => document.querySelector('button[aria-label=\"下载前询问保存位置\"]')"
        ".getAttribute('aria-checked') === 'true' && !document.querySelector('.ant-switch-loading, "
        "[class*=-appear], [class*=-enter], [class*=-leave]')); ''");
    shoot("downloads-ask-setting");
    act("await click('浏览器'); await field('地址栏'); ''");
    tab = driver.call("browser_tab_new", {{"url", server.url("/")}});
    must(create_folders(home / "chosen"));

    ask_for("report.txt");
    screen.await_window(std::string(save_dialog));
    // Given a moment to draw itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    shoot("downloads-save-dialog");
    answer_file_chooser(std::string(save_dialog), home / "chosen" / "kept.txt", true);
    ASSERT_TRUE(eventually([&] {
        const auto list = driver.call("browser_downloads_list");
        return list.size() == 1 && list[0]["state"] == "completed";
    })) << dump_json(driver.call("browser_downloads_list"));
    EXPECT_EQ(driver.call("browser_downloads_list")[0]["path"], (home / "chosen" / "kept.txt").string());
    EXPECT_EQ(read_file(home / "chosen" / "kept.txt").value_or(""), "report\n");
    EXPECT_EQ(files_named("report.txt"), std::vector<fs::path>()) << "nothing went to the download folder";

    ask_for("report.txt");
    const auto dialog = screen.await_window(std::string(save_dialog));
    ASSERT_TRUE(eventually([&] { return screen.run("xdotool", {"getactivewindow"}) == dialog + "\n"; }));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(eventually([&] { return !screen.find_window(std::string(save_dialog)); }));
    // Nothing comes of it: no record, and no file anywhere.
    EXPECT_FALSE(eventually(
        [&] { return driver.call("browser_downloads_list").size() > 1 || !files_named("report.txt").empty(); }, 2s));
    EXPECT_EQ(list_folder(home / "chosen").value(), std::vector<fs::path>{home / "chosen" / "kept.txt"});
}

}  // namespace
}  // namespace tavik::test
