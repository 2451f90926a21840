#include "browser/identity.h"

#include <gmock/gmock.h>

#include <future>
#include <set>

#include "base/text.h"
#include "browser_fixture.h"

namespace tavik::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view engine_agent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15";

TEST(ExitCountries, GiveEachListedCountryOneZoneAndALanguageOfThatCountry) {
    const auto table = browser::exit_countries();
    ASSERT_EQ(table.size(), 42u);
    std::set<std::string_view> codes;
    for (const auto& country : table) {
        SCOPED_TRACE(country.code);
        EXPECT_TRUE(codes.insert(country.code).second) << "listed twice";
        EXPECT_EQ(country.code, ascii_upper(country.code));
        EXPECT_EQ(country.code.size(), 2u);
        EXPECT_NE(country.time_zone.find('/'), std::string_view::npos);
        EXPECT_EQ(browser::exit_time_zone_name(country.time_zone), std::string(country.time_zone));
        // The tag's region is the country itself.
        EXPECT_TRUE(country.language.ends_with(fmt::format("-{}", country.code))) << country.language;
    }
    EXPECT_EQ(browser::find_exit_country(" jp ")->time_zone, "Asia/Tokyo");
    EXPECT_EQ(browser::find_exit_country("XX"), nullptr);
    EXPECT_EQ(browser::find_exit_country(""), nullptr);
}

TEST(FingerprintLocale, TakesThePresetsOwnThenTheExitsThenTheCountrysUsualOne) {
    const browser::FingerprintPreset automatic;
    const browser::FingerprintPreset fixed{.language = "ja-JP", .time_zone = "Asia/Tokyo"};
    struct Case {
        const browser::FingerprintPreset& preset;
        std::optional<std::string> exit_zone;
        std::optional<std::string> country;
        std::optional<std::string> language;
        std::optional<std::string> time_zone;
    };
    const std::vector<Case> cases = {
        {fixed, "Europe/Paris", "FR", "ja-JP", "Asia/Tokyo"},
        {automatic, "America/Chicago", "US", "en-US", "America/Chicago"},
        {automatic, std::nullopt, "de", "de-DE", "Europe/Berlin"},
        {automatic, std::nullopt, "ZZ", std::nullopt, std::nullopt},
        {automatic, "Europe/Paris", std::nullopt, std::nullopt, "Europe/Paris"},
        {automatic, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.country.value_or("no country"));
        EXPECT_EQ(browser::fingerprint_language(c.preset, c.country), c.language);
        EXPECT_EQ(browser::fingerprint_time_zone(c.preset, c.exit_zone, c.country), c.time_zone);
    }
}

TEST(UserAgent, TellsThePresetsSystemAndKeepsTheEnginesNameAndVersion) {
    EXPECT_EQ(browser::ua_for_platform(false, engine_agent),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 "
              "Safari/605.1.15");
    EXPECT_EQ(browser::ua_for_platform(true, engine_agent),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 "
              "Safari/605.1.15");
    EXPECT_EQ(browser::ua_for_platform(false, "Engine/1.0 extra"), "Engine/1.0 (Windows NT 10.0; Win64; x64) extra");
    EXPECT_EQ(browser::ua_for_platform(true, "Engine"), "Engine (Macintosh; Intel Mac OS X 10_15_7)");

    EXPECT_EQ(browser::fp_chrome_version("Mozilla/5.0 (X11) Chrome/140.0.7339.80 Safari/537.36"),
              std::pair(std::string("140.0.7339.80"), 140u));
    for (auto agent : {std::string(engine_agent), std::string("Chrome/"), std::string("Chrome/x.1"),
                       std::string("Chrome/99999999999.0")}) {
        EXPECT_EQ(browser::fp_chrome_version(agent), std::nullopt) << agent;
    }
}

TEST(FingerprintCheck, NamesTheSettingThatItDoesNotKnow) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"noise":"loud"})", "指纹噪声设置不认识：loud"},
        {R"({"preset":"linux"})", "指纹系统设置不认识：linux"},
        {R"({"webrtc":true})", "指纹 WebRTC 设置不认识：true"},
        {R"({"hw":65})", "指纹 CPU 核数要在 1 到 64 之间：65"},
        {R"({"hw":"8"})", "指纹 CPU 核数要在 1 到 64 之间：\"8\""},
        {R"({"lang":7})", "指纹的语言要写成文字"},
        {R"([])", "指纹配置格式不对"},
    };
    for (const auto& [fingerprint, message] : refused) {
        const auto checked = browser::check_fingerprint_preset(json(fingerprint));
        ASSERT_FALSE(checked) << fingerprint;
        EXPECT_EQ(checked.error().text, message);
    }
    EXPECT_EQ(*browser::check_fingerprint_preset(Json()), browser::FingerprintPreset{});
    EXPECT_EQ(*browser::check_fingerprint_preset(json(R"({"preset":"mac","hw":null,"noise":"off"})")),
              (browser::FingerprintPreset{.mac = true, .canvas_noise = false}));
}

class Identity : public BrowserTest {
protected:
    long traces() const {
        return std::ranges::count_if(exit_server.request_lines(),
                                     [](const std::string& line) { return line.ends_with("/cdn-cgi/trace"); });
    }
    Json preview(Json fingerprint, Json env_id = nullptr) {
        return commands.call(
            "browser_env_fp_preview",
            {{"fingerprint", std::move(fingerprint)}, {"envId", std::move(env_id)}, {"hostUa", nullptr}});
    }
    std::vector<std::string> scripts_of(TabId id) { return page(id)->options.start_scripts; }
};

TEST_F(Identity, APageOfASavedEnvironmentShowsItsSystemCoresLanguageAndZone) {
    add_env("work", R"({"lang":"de-DE","tz":"Asia/Tokyo","hw":6})");
    const auto id = add_tab({.env = "work"});
    must(browser.open_tab_webview(id, "https://example.test/"));

    const auto& profile = pages.profiles.at("work");
    EXPECT_EQ(profile.user_agent, browser::ua_for_platform(false, engine_agent));
    EXPECT_EQ(profile.languages, std::vector<std::string>{"de-DE"});
    EXPECT_EQ(profile.time_zone, "Asia/Tokyo");
    const auto scripts = scripts_of(id);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_THAT(scripts[0], HasSubstr(fmt::format(R"("seed":{},"platform":"Win32","cores":6,"noise":true)",
                                                  browser::fingerprint_seed("work"))));
    EXPECT_EQ(traces(), 0) << "nothing is automatic";
}

TEST_F(Identity, AnAutomaticLocaleFollowsTheExitsCountryWhereItsCityIsUnknown) {
    // The exit stands in the Netherlands, and the look-up of its city's zone finds nothing.
    add_env("travel", R"({"preset":"mac","noise":"off"})");
    const auto id = add_tab({.env = "travel"});
    must(browser.open_tab_webview(id, "https://example.test/"));

    const auto& profile = pages.profiles.at("travel");
    EXPECT_EQ(profile.languages, std::vector<std::string>{"nl-NL"});
    EXPECT_EQ(profile.time_zone, "Europe/Amsterdam");
    EXPECT_EQ(profile.user_agent, browser::ua_for_platform(true, engine_agent));
    EXPECT_THAT(scripts_of(id)[0],
                HasSubstr(fmt::format(R"("platform":"MacIntel","cores":{},"noise":false)", browser::host_cpu_count())));
}

TEST_F(Identity, TheBuiltInAndTemporaryEnvironmentsKeepTheEnginesOwnIdentity) {
    add_temp_env("temp-1");
    for (const std::string env : {"default", "temp-1"}) {
        const auto id = add_tab({.env = env});
        must(browser.open_tab_webview(id, "https://example.test/"));
        EXPECT_EQ(pages.profiles.at(env).user_agent, std::nullopt) << env;
        EXPECT_THAT(scripts_of(id), IsEmpty()) << env;
    }
}

TEST_F(Identity, APageThatJoinsLivePagesRunsTheirScriptEvenWhenTheSettingsChangedMeanwhile) {
    add_env("work", R"({"lang":"de-DE","tz":"Asia/Tokyo"})");
    const auto first = add_tab({.env = "work"});
    must(browser.open_tab_webview(first, "https://example.test/1"));
    must(vault->db.execute(
        R"(UPDATE browser_envs SET fingerprint = '{"lang":"de-DE","tz":"Asia/Tokyo","preset":"mac"}')"));
    const auto second = add_tab({.env = "work"});
    must(browser.open_tab_webview(second, "https://example.test/2"));
    EXPECT_EQ(scripts_of(second), scripts_of(first));
    EXPECT_THAT(pages.profiles.at("work").user_agent, testing::Optional(HasSubstr("Windows NT")));
}

TEST_F(Identity, RunsOneExitTimeZoneRecheckAtATimePerEnvironment) {
    add_env("auto", R"({"lang":"ja-JP"})");
    const auto id = add_tab({.env = "auto", .url = "https://a.test/"});
    must(browser.open_tab_webview(id, "https://a.test/"));
    const auto before = traces();
    clock.advance(601s);

    // The exit answers only once the page has finished loading five times.
    std::promise<void> release;
    auto released = release.get_future().share();
    exit_server.on("GET", "/cdn-cgi/trace", [released](const ReceivedRequest&) {
        released.wait();
        return Reply{.body = "ip=203.0.113.7\nloc=NL\n"};
    });
    for (int load = 0; load < 5; ++load) fire(id, platform::PageEventKind::LoadFinished, {.url = "https://a.test/"});
    exit_server.wait_for_requests(exit_server.requests().size() + 1);
    release.set_value();
    pool.wait_idle();
    EXPECT_EQ(traces(), before + 1);

    // Once it has ended, the next load may look again.
    clock.advance(601s);
    fire(id, platform::PageEventKind::LoadFinished, {.url = "https://a.test/"});
    pool.wait_idle();
    EXPECT_EQ(traces(), before + 2);
}

TEST_F(Identity, KeepsTheZoneWhenTwoLooksAtTheExitDisagree) {
    exit_server.script("GET", "/203.0.113.7/timezone",
                       {Reply{.body = "Asia/Tokyo"}, Reply{.body = "Europe/Paris"}, Reply{.body = "Asia/Tokyo"}});
    add_env("auto", R"({"lang":"ja-JP"})");
    const auto id = add_tab({.env = "auto", .url = "https://a.test/"});
    must(browser.open_tab_webview(id, "https://a.test/"));
    clock.advance(601s);
    fire(id, platform::PageEventKind::LoadFinished, {.url = "https://a.test/"});
    pool.wait_idle();
    EXPECT_EQ(pages.profiles.at("auto").time_zone, "Asia/Tokyo");
    EXPECT_EQ(pages.created.size(), 1u) << "no page opened again";
}

TEST_F(Identity, LooksAtTheExitAfreshOnceTheEnvironmentIsSavedAgain) {
    const auto id = save_env("travel");
    must(browser.open_tab_webview(add_tab({.env = id}), "https://example.test/"));
    EXPECT_EQ(browser.environments().exit_country(id), "NL");
    EXPECT_EQ(traces(), 1);

    // Its fixed exit may now stand elsewhere: what the last one showed no longer holds.
    exit_server.on("GET", "/cdn-cgi/trace", Reply{.body = "ip=203.0.113.9\nloc=JP\n"});
    commands.call("browser_env_save", {{"id", id}, {"input", {{"name", "travel"}, {"color", "#336699"}}}});
    EXPECT_EQ(browser.environments().exit_country(id), std::nullopt);
    must(browser.open_tab_webview(add_tab({.env = id}), "https://example.test/"));
    EXPECT_EQ(traces(), 2);
    EXPECT_EQ(browser.environments().exit_country(id), "JP");
}

TEST_F(Identity, PreviewsWhatThePagesWouldShowAndWhatThisEngineCannotSet) {
    const auto automatic = preview(Json::object());
    EXPECT_EQ(automatic["system"], "Windows");
    EXPECT_EQ(automatic["platform"], "Win32");
    EXPECT_EQ(automatic["user_agent"], browser::ua_for_platform(false, engine_agent));
    EXPECT_TRUE(automatic["chrome_major"].is_null()) << "this engine claims no Chrome";
    EXPECT_EQ(automatic["cores"], browser::host_cpu_count());
    EXPECT_EQ(automatic["memory_gb"], 0);
    EXPECT_TRUE(automatic["lang"].is_null());
    EXPECT_TRUE(automatic["timezone"].is_null());
    EXPECT_TRUE(automatic["seed_code"].is_null());
    EXPECT_EQ(automatic["engine"], "WebKitGTK 2.50.6");
    std::vector<std::string> keys;
    for (const auto& [key, value] : automatic.items()) keys.push_back(key);
    EXPECT_THAT(keys,
                testing::ElementsAre("system", "chrome_major", "user_agent", "platform", "lang", "timezone", "cores",
                                     "memory_gb", "noise", "webrtc_block", "seed_code", "engine", "limits"));

    const auto chosen = preview(json(R"({"preset":"mac","lang":"fr-FR","tz":"Europe/Paris","hw":12,
                                          "webrtc":"allow","noise":"off"})"),
                                "abc");
    EXPECT_EQ(chosen["system"], "macOS");
    EXPECT_EQ(chosen["platform"], "MacIntel");
    EXPECT_EQ(chosen["lang"], "fr-FR");
    EXPECT_EQ(chosen["timezone"], "Europe/Paris");
    EXPECT_EQ(chosen["cores"], 12);
    EXPECT_EQ(chosen["noise"], false);
    EXPECT_EQ(chosen["webrtc_block"], true) << "the engine has no WebRTC to allow";
    EXPECT_EQ(chosen["seed_code"], "1A47-E90B");
    const auto limits = dump_json(chosen["limits"]);
    EXPECT_THAT(limits, HasSubstr("选了允许 WebRTC，但这个内核没有 RTCPeerConnection"));
    EXPECT_THAT(limits, HasSubstr("Worker"));

    EXPECT_EQ(commands.failure("browser_env_fp_preview", {{"fingerprint", {{"noise", "loud"}}}}),
              "INVALID_INPUT: 参数无效: 指纹噪声设置不认识：loud");
}

TEST_F(Identity, PreviewsAnAutomaticLocaleFromTheExitThatTheEnvironmentsPagesFound) {
    exit_server.on("GET", "/203.0.113.7/timezone", Reply{.body = "Europe/Amsterdam"});
    add_env("auto");
    must(browser.open_tab_webview(add_tab({.env = "auto"}), "https://example.test/"));
    const auto shown = preview(Json::object(), "auto");
    EXPECT_EQ(shown["lang"], "nl-NL");
    EXPECT_EQ(shown["timezone"], "Europe/Amsterdam");
    EXPECT_EQ(shown["seed_code"], *browser::fingerprint_seed_code("auto"));
}

}  // namespace
}  // namespace tavik::test
