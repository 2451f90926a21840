#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/browser_fixture.h"

namespace tavik::test {
namespace {

class EnvData : public BrowserTest {
protected:
    void visit(const std::string& env, const std::string& url) {
        must(vault->db.execute("INSERT INTO browser_history (env_id, url, last_visit) VALUES (?1, ?2, 1)", {env, url}));
    }
    Json clear(bool cache, bool site, bool history, std::string window = "main") {
        return commands.call(
            "browser_clear_data",
            {{"selection", {{"cache", cache}, {"site_data", site}, {"history", history}, {"downloads", false}}}},
            std::move(window));
    }
};

TEST_F(EnvData, MeasureTheProfileOrWhatItsFoldersHold) {
    EXPECT_EQ(commands.call("browser_data_usage"),
              json(R"({"cache_bytes":0,"site_bytes":0,"history_count":0,"download_count":0})"));
    // With no profile open, both default folders count.
    home.write(".local/share/com.brontex.tavik/browser-webview/a", std::string(100, 'a'));
    home.write(".local/share/com.brontex.tavik/browser-webview-private/b", std::string(20, 'b'));
    visit("default", "https://a.example/");
    visit("other", "https://a.example/");
    EXPECT_EQ(commands.call("browser_data_usage"),
              json(R"({"cache_bytes":0,"site_bytes":120,"history_count":1,"download_count":0})"));

    must(pages.open_profile({.env = "default"}));
    pages.sizes["default"] = 5000;
    pages.cache_sizes["default"] = 3000;
    EXPECT_EQ(commands.call("browser_data_usage"),
              json(R"({"cache_bytes":3000,"site_bytes":2000,"history_count":1,"download_count":0})"));
    EXPECT_EQ(commands.failure("browser_data_usage", {}, "shell-1"),
              "PERMISSION_DENIED: 窗口 shell-1 不能操作内置浏览器");
}

TEST_F(EnvData, ClearThroughTheProfileAfterClosingTheEnvironmentsPages) {
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    const auto detached = add_tab({.window = "browser-1", .url = "https://b.example/", .page = Page::live});
    browser.registry().lock()->tab_strip_entry("main", "default").closed.push_back({.url = "https://c.example/"});
    pages.sizes["default"] = 5000;
    pages.cache_sizes["default"] = 3000;
    visit("default", "https://a.example/");

    auto report = clear(false, true, true);
    EXPECT_THAT(pages.cleared, ::testing::ElementsAre(std::pair<std::string, bool>{"default", false}));
    EXPECT_FALSE(pages.has_page(browser::tab_page_label(tab)));
    EXPECT_FALSE(pages.has_page(browser::tab_page_label(detached)));
    EXPECT_FALSE(browser.registry().lock()->find_window("browser-1"));
    EXPECT_TRUE(browser.registry().lock()->find_strip("main", "default")->closed.empty());
    EXPECT_EQ(report["history_removed"], 1);
    EXPECT_EQ(report["failed"], 0);

    clear(true, false, false);
    EXPECT_THAT(pages.cleared_caches, ::testing::ElementsAre("default"));
}

TEST_F(EnvData, CountWhatCouldNotBeClearedInsteadOfReportingSuccess) {
    must(pages.open_profile({.env = "default"}));
    pages.refuse_clearing = true;
    EXPECT_EQ(clear(true, true, false)["failed"], 1);

    must(vault->db.execute("DROP TABLE browser_history"));
    auto report = clear(false, false, true);
    EXPECT_EQ(report["history_removed"], 0);
    EXPECT_EQ(report["failed"], 1);
}

TEST_F(EnvData, LeaveThePagesOpenWhenOnlyHistoryGoes) {
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    const auto before = tabs_changed();
    clear(false, false, true);
    EXPECT_TRUE(pages.has_page(browser::tab_page_label(tab)));
    EXPECT_GT(tabs_changed(), before);
}

TEST_F(EnvData, OpenAProfileOnTheFoldersJustToClearThem) {
    const std::string id = save_env("saved");
    home.write(fmt::format(".local/share/com.brontex.tavik/browser-envs/{}/cookies.sqlite", id), "c");
    commands.call("browser_env_switch", {{"id", id}});
    pages.sizes.clear();
    clear(false, true, false);
    EXPECT_THAT(pages.cleared, ::testing::ElementsAre(std::pair<std::string, bool>{id, false}));
    EXPECT_FALSE(pages.has_profile(id)) << "the profile opened for the clearing closes again";
}

TEST(EnvFolders, RefuseIdsThatLeaveTheirFolder) {
    const fs::path data = "/data";
    EXPECT_EQ(browser::env_data_dir(data, "temp-3"), data / "browser-temp/temp-3");
    EXPECT_EQ(browser::env_data_dir(data, "a1b2"), data / "browser-envs/a1b2");
    for (const auto* id : {"", "../x", "a/b", "a\\b", "a.b"})
        EXPECT_EQ(browser::env_data_dir(data, id), std::nullopt) << id;
    EXPECT_EQ(browser::env_data_roots(data, "default"),
              (std::vector<fs::path>{data / "browser-webview", data / "browser-webview-private"}));
}

TEST(EnvFolders, MeasureNothingBehindALink) {
    TempHome home;
    home.write("big/file", std::string(1000, 'x'));
    home.write("env/own", std::string(10, 'x'));
    fs::create_directory_symlink(home / "big", home / "env/link");
    fs::create_symlink(home / "big/file", home / "env/file-link");
    EXPECT_EQ(browser::measure_path(home / "env"), 10U);
    EXPECT_EQ(browser::measure_path(home / "missing"), 0U);
    must(browser::remove_dir_with_retry(home / "env"));
    EXPECT_TRUE(fs::exists(home / "big/file"));
    EXPECT_FALSE(fs::exists(home / "env"));
}

}  // namespace
}  // namespace tavik::test
