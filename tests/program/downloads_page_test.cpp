// The download list as a person uses it: opened from the browser's bar while pages download, a download paused and
// resumed from its row.

#include "program/on_the_pages.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

constexpr size_t file_size = 4 << 20;
constexpr size_t stall_at = 1 << 20;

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
        "await until('the dialog in place', () => !document.querySelector('.ant-zoom-appear, .ant-zoom-enter')); ''");
    shoot("downloads-list");
    act("await clickLabelled('暂停'); await see('已暂停'); ''");
    shoot("downloads-paused");
    act("await clickLabelled('继续'); await gone('已暂停'); await gone('下载中'); await see('4.0 MiB'); ''");
    shoot("downloads-resumed");
    EXPECT_EQ(read_file(home / "Downloads" / "archive.bin").value_or(""), body);
    EXPECT_EQ(read_file(home / "Downloads" / "report.txt").value_or(""), "report\n");
}

}  // namespace
}  // namespace tavik::test
