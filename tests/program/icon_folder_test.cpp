// Site icons are fetched into a folder in the program's cache, which a kill leaves as it was and the next run's first
// icon empties: nothing of them goes into the system's temporary folder.

#include "base/encoding.h"
#include "base/product.h"
#include "program/on_the_pages.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

class IconFolder : public OnThePages {
protected:
    IconFolder() {
        for (const auto* path : {"/a", "/b"}) {
            server.on("GET", path,
                      Reply{.body = R"(<!doctype html><title>页</title><link rel="icon" href="/icon.png">)",
                            .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
        }
        server.on("GET", "/icon.png",
                  Reply{.body = must(base64_decode(red_square_png)), .headers = {{"Content-Type", "image/png"}}});
    }

    /// Opens the browser and a tab of the page, and waits until its icon has been fetched.
    void fetch_an_icon(const Driver& program, std::string_view path) const {
        const auto fetched = server.requests_for("/icon.png").size();
        const auto answer = program.request(
            {{"eval", with_person_steps("await click('浏览器'); await field('地址栏'); ''")}, {"window", "main"}});
        ASSERT_TRUE(answer) << dump_json(answer.error());
        program.call("browser_tab_new", {{"url", server.url(path)}});
        ASSERT_TRUE(eventually([&] { return server.requests_for("/icon.png").size() > fetched; }));
    }

    /// In the program's temporary folder, which the test support keeps in the home.
    size_t in_temporary_folder() const { return names_in(home / "tmp").size(); }
    fs::path icons() const { return home.folders().cache / product_identifier / "icons"; }

    HttpServer server;
};

TEST_F(IconFolder, AKillLeavesNothingOfTheIconsInTheTemporaryFolderAndTheNextRunsFirstIconEmptiesTheirs) {
    screen.await_window("Tavik");
    fetch_an_icon(driver, "/a");
    driver.kill();
    ASSERT_TRUE(eventually([&] { return !screen.find_window("Tavik"); }));
    const auto left = in_temporary_folder();
    // As a kill during a fetch leaves it.
    const auto partial = home.write(icons() / "left-by-a-kill.icon", "part of an icon");
    {
        const Driver again{home, {"--windows"}, screen.environment()};
        screen.await_window("Tavik");
        fetch_an_icon(again, "/b");
        EXPECT_FALSE(path_exists(partial)) << "what the kill left stays";
    }
    std::printf("entries in the temporary folder after a kill: %zu, after a run and its exit: %zu\n", left,
                in_temporary_folder());
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(in_temporary_folder(), 0u);
}

}  // namespace
}  // namespace tavik::test
