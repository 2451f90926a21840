#include "browser/pages.h"

#include <gmock/gmock.h>

#include "browser_fixture.h"

namespace tavik::test {
namespace {

using browser::parse_fingerprint_preset;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(FingerprintPreset, ReadsWhatTheEnvironmentAsksForAndTakesTheRestAsAutomatic) {
    EXPECT_EQ(parse_fingerprint_preset(Json::object()), browser::FingerprintPreset{});
    EXPECT_EQ(parse_fingerprint_preset(json(R"({"lang":"ja-JP","tz":"Asia/Tokyo","hw":0,"preset":"mac",
                                                 "webrtc":"allow","noise":"off"})")),
              (browser::FingerprintPreset{.language = "ja-JP",
                                          .time_zone = "Asia/Tokyo",
                                          .cpu_cores = 1,
                                          .mac = true,
                                          .block_webrtc = false,
                                          .canvas_noise = false}));
    EXPECT_EQ(parse_fingerprint_preset(json(R"({"lang":" ","tz":"","hw":512,"preset":"linux","webrtc":1})")),
              browser::FingerprintPreset{.cpu_cores = 64});
    for (auto stored : {"{broken", "[]", "\"de-DE\"", ""}) {
        EXPECT_FALSE(browser::read_fingerprint_column(stored)) << stored;
    }
}

TEST(EnvironmentFolders, KeepEachEnvironmentBelowItsOwnFolder) {
    const fs::path data = "/data";
    EXPECT_EQ(browser::env_data_dir(data, "work"), data / "browser-envs/work");
    EXPECT_EQ(browser::env_data_dir(data, "temp-3"), data / "browser-temp/temp-3");
    for (auto escaping : {"", "a/b", "a\\b", "..", "a.b"})
        EXPECT_EQ(browser::env_data_dir(data, escaping), std::nullopt);
    EXPECT_EQ(browser::default_data_dir(data, false), data / "browser-webview");
    EXPECT_EQ(browser::default_data_dir(data, true), data / "browser-webview-private");
}

TEST(ExitTimeZone, TakesOnlyAZoneName) {
    EXPECT_EQ(browser::exit_time_zone_name(" America/Argentina/Buenos_Aires\n"), "America/Argentina/Buenos_Aires");
    EXPECT_EQ(browser::exit_time_zone_name("UTC"), "UTC");
    EXPECT_EQ(browser::exit_time_zone_name("Etc/GMT+5"), "Etc/GMT+5");
    for (auto answer : {"", "Tokyo", "GMT", "<html>/</html>", "Asia/Tokyo;x", "Asia/Tokyo Europe/Paris",
                        "Europe/\u00e9", "{\"timezone\":\"Asia/Tokyo\"}"}) {
        EXPECT_EQ(browser::exit_time_zone_name(answer), std::nullopt) << answer;
    }
    EXPECT_EQ(browser::exit_time_zone_name("A/" + std::string(63, 'b')), std::nullopt);
    EXPECT_TRUE(browser::exit_time_zone_name("A/" + std::string(62, 'b')));
}

class TabPageCreation : public BrowserTest {
protected:
    /// A new page of "auto" looks at the exit again once, and only once, the last look is that old.
    void expect_probe_again_after(Duration lifetime) {
        const auto before = traces();
        clock.advance(lifetime - 1s);
        must(browser.open_tab_webview(add_tab({.env = "auto"}), "https://example.test/"));
        EXPECT_EQ(traces(), before);
        clock.advance(2s);
        must(browser.open_tab_webview(add_tab({.env = "auto"}), "https://example.test/"));
        EXPECT_EQ(traces(), before + 1);
    }

    /// How often the exit probe has asked for the exit's trace.
    long traces() const {
        return std::ranges::count_if(exit_server.request_lines(),
                                     [](const std::string& line) { return line.ends_with("/cdn-cgi/trace"); });
    }
};

TEST_F(TabPageCreation, OpensEachEnvironmentInItsOwnProfileBehindItsOwnListener) {
    add_env("work", R"({"lang":"ja-JP","tz":"Asia/Tokyo"})");
    add_temp_env("temp-1");
    const auto app_data = home.folders().app_data();
    struct Case {
        std::string env;
        bool incognito;
        std::optional<fs::path> folder;
        std::function<std::optional<uint16_t>()> port;
        std::vector<std::string> languages;
        std::optional<std::string> time_zone;
    };
    auto& local = proxy.local_proxies();
    const std::vector<Case> cases = {
        {"default", false, app_data / "browser-webview", [&] { return local.ensure_local_proxy(); }, {}, {}},
        {"temp-1", false, std::nullopt, [&] { return local.start_env_proxy("temp-1"); }, {}, {}},
        {"work",
         false,
         app_data / "browser-envs/work",
         [&] { return local.start_env_proxy("work"); },
         {"ja-JP"},
         "Asia/Tokyo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        const auto id = add_tab({.env = c.env});
        must(browser.open_tab_webview(id, "https://example.test/"));
        const auto profile = pages.profiles.at(c.env);
        EXPECT_EQ(profile.data_folder, c.folder);
        EXPECT_EQ(profile.proxy_port, c.port());
        EXPECT_TRUE(profile.proxy_port.has_value());
        EXPECT_EQ(profile.languages, c.languages);
        EXPECT_EQ(profile.time_zone, c.time_zone);
        const auto page = pages.page(browser::tab_page_label(id));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->options.env, c.env);
        EXPECT_EQ(page->options.window, "main");
        EXPECT_THAT(page->loads, ElementsAre("https://example.test/"));
    }
}

TEST_F(TabPageCreation, KeepsNothingOfPrivateModeOnDisk) {
    browser.registry().lock()->incognito = true;
    must(browser.open_tab_webview(add_tab(), "https://example.test/"));
    EXPECT_EQ(pages.profiles.at("default").data_folder, std::nullopt);
}

TEST_F(TabPageCreation, ShowsTheActivePageOfAShownWindowAndNoOther) {
    show_window("main", {.x = 10, .y = 90, .w = 10, .h = 500});
    const auto active = add_tab();
    const auto behind = add_tab({.active = false});
    must(browser.open_tab_webview(active, "https://example.test/a"));
    must(browser.open_tab_webview(behind, "https://example.test/b"));
    EXPECT_EQ(pages.page(browser::tab_page_label(active))->rect, (platform::PageRect{10, 90, 80, 500}));
    EXPECT_EQ(pages.page(browser::tab_page_label(behind))->rect, std::nullopt);
    EXPECT_THAT(pages.focused, ElementsAre(browser::tab_page_label(active)));
}

TEST_F(TabPageCreation, RefusesToOpenAPageItCannotOpenAsTheEnvironmentAsks) {
    add_env("broken", "{broken");
    add_env("listed", "[1]");
    add_env("dotted.env");
    struct Case {
        std::function<TabId()> tab;
        std::string url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[] { return TabId{999}; }, "https://example.test/", "未找到: 标签页已关闭"},
        {[&] { return add_tab(); }, "not a url", "参数无效: URL 解析失败"},
        {[&] { return add_tab({.window = "browser-9"}); }, "https://example.test/", "浏览器窗口 browser-9 不存在"},
        {[&] { return add_tab({.env = "dotted.env"}); }, "https://example.test/", "找不到浏览环境的数据目录"},
        {[&] { return add_tab({.env = "gone"}); }, "https://example.test/", "浏览环境 gone 不存在"},
        {[&] { return add_tab({.env = "broken"}); }, "https://example.test/", "浏览环境的指纹没能生效，已停止打开网页"},
        {[&] { return add_tab({.env = "listed"}); }, "https://example.test/", "浏览环境的指纹没能生效，已停止打开网页"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(failure_of(browser.open_tab_webview(c.tab(), c.url)), HasSubstr(c.error));
    }
    EXPECT_TRUE(pages.created.empty());
    EXPECT_FALSE(pages.profiles.contains("broken"));
}

TEST_F(TabPageCreation, FailsWhenTheEngineRefusesTheProfileAndLoadsIntoThePageThatAnotherCallMade) {
    pages.refuse_profiles = true;
    EXPECT_THAT(failure_of(browser.open_tab_webview(add_tab(), "https://example.test/")),
                HasSubstr("浏览环境没能打开，已停止打开网页：引擎拒绝了这个配置"));
    pages.refuse_profiles = false;
    const auto id = add_tab();
    must(browser.open_tab_webview(id, "https://example.test/"));
    // A second call for the same tab, as a navigation while it opens makes: one page, which loads both.
    must(browser.open_tab_webview(id, "https://example.test/2"));
    EXPECT_EQ(pages.created, std::vector<std::string>{browser::tab_page_label(id)});
    EXPECT_EQ(page(id)->loads, (std::vector<std::string>{"https://example.test/", "https://example.test/2"}));
}

TEST_F(TabPageCreation, JoinsTheLivePagesOfItsEnvironmentAndStartsAfreshOnceTheyHaveClosed) {
    add_env("work", R"({"lang":"de-DE","tz":"Asia/Tokyo"})");
    const auto first = add_tab({.env = "work"});
    must(browser.open_tab_webview(first, "https://example.test/1"));
    must(vault->db.execute(R"(UPDATE browser_envs SET fingerprint = '{"lang":"de-DE","tz":"Europe/Paris"}')"));

    const auto second = add_tab({.env = "work"});
    must(browser.open_tab_webview(second, "https://example.test/2"));
    EXPECT_EQ(pages.profiles.at("work").time_zone, "Asia/Tokyo");
    EXPECT_TRUE(pages.closed_profiles.empty());

    browser.close_tab_webviews({first, second});
    EXPECT_THAT(pages.closed, ElementsAre(browser::tab_page_label(first), browser::tab_page_label(second)));
    must(browser.open_tab_webview(add_tab({.env = "work"}), "https://example.test/3"));
    EXPECT_EQ(pages.profiles.at("work").time_zone, "Europe/Paris");
    EXPECT_THAT(pages.closed_profiles, ElementsAre("work"));
}

TEST_F(TabPageCreation, LooksForTheExitOnlyForAnAutomaticLocaleAndNotAgainWhileItIsFresh) {
    exit_server.on("GET", "/cdn-cgi/trace", Reply{.body = "ip=203.0.113.7\nloc=JP\ncolo=NRT\n"});
    exit_server.on("GET", "/json", Reply::json(Json::object()));
    exit_server.on("GET", "/203.0.113.7/timezone", Reply{.body = "Asia/Tokyo\n"});
    add_env("fixed", R"({"lang":"ja-JP","tz":"Europe/Paris"})");
    add_env("auto", R"({"lang":"ja-JP"})");

    must(browser.open_tab_webview(add_tab({.env = "fixed"}), "https://example.test/"));
    EXPECT_EQ(traces(), 0);
    EXPECT_EQ(browser.environments().exit_country("fixed"), std::nullopt);

    must(browser.open_tab_webview(add_tab({.env = "auto"}), "https://example.test/"));
    EXPECT_EQ(traces(), 1);
    EXPECT_EQ(browser.environments().exit_country("auto"), "JP");
    EXPECT_EQ(pages.profiles.at("auto").time_zone, "Asia/Tokyo") << "the zone of the exit's city";
    EXPECT_EQ(pages.profiles.at("auto").languages, std::vector<std::string>{"ja-JP"});
    expect_probe_again_after(600s);
}

TEST_F(TabPageCreation, OpensAnEnvironmentsPagesAgainWhenItsExitMovesToAnotherTimeZone) {
    exit_server.on("GET", "/cdn-cgi/trace", Reply{.body = "ip=203.0.113.7\nloc=JP\n"});
    exit_server.script("GET", "/203.0.113.7/timezone", {Reply{.body = "Asia/Tokyo"}, Reply{.body = "Europe/Paris"}});
    add_env("auto", R"({"lang":"ja-JP"})");
    const auto first = add_tab({.env = "auto", .url = "https://a.test/"});
    const auto second = add_tab({.env = "auto", .url = "https://b.test/", .active = false});
    must(browser.open_tab_webview(first, "https://a.test/"));
    must(browser.open_tab_webview(second, "https://b.test/"));
    const auto finish = [&] {
        fire(first, platform::PageEventKind::LoadFinished, {.url = "https://a.test/"});
        pool.wait_idle();
    };

    finish();
    EXPECT_EQ(pages.profiles.at("auto").time_zone, "Asia/Tokyo") << "the exit was looked at a moment ago";
    clock.advance(601s);
    finish();
    EXPECT_EQ(pages.profiles.at("auto").time_zone, "Europe/Paris");
    EXPECT_THAT(pages.closed_profiles, ElementsAre("auto"));
    EXPECT_EQ(pages.created.size(), 4u);
    EXPECT_THAT(pages.page(browser::tab_page_label(second))->loads, ElementsAre("https://b.test/"));

    clock.advance(601s);
    finish();
    EXPECT_EQ(pages.created.size(), 4u) << "the same zone again";
}

TEST_F(TabPageCreation, LooksAgainSoonAfterAnExitThatGaveNoCountry) {
    exit_server.on("GET", "/cdn-cgi/trace", Reply{.status = 502});
    add_env("auto");
    must(browser.open_tab_webview(add_tab({.env = "auto"}), "https://example.test/"));
    EXPECT_EQ(browser.environments().exit_country("auto"), std::nullopt);
    EXPECT_EQ(traces(), 1);
    expect_probe_again_after(30s);
}

}  // namespace
}  // namespace tavik::test
