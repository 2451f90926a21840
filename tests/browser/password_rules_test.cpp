/*
 * Checks the rules behind the password help and then the commands built on them. The plain tests
 * hand values straight to functions that derive a site's password rules, match logins to a page
 * and place the save bubble. Those on `PasswordsTest` go through the command table, with stored
 * logins and the fixture's windows. The bubble test depends on its order: a bubble has to be shown
 * before its own window can ask for the payload or present itself.
 */
#include "browser/passwords/matching.h"
#include "browser/passwords/site_rules.h"
#include "passwords_fixture.h"

namespace tavik::test {
namespace {

using browser::CharRequirement;
using browser::PageProbe;
using browser::SiteRules;
constexpr auto U = CharRequirement::Unknown;
constexpr auto R = CharRequirement::Require;
constexpr auto F = CharRequirement::Forbid;

TEST(SiteRules, ReadsLengthsPatternsAndHintsInBothLanguages) {
    struct Case {
        const char* what;
        PageProbe probe;
        SiteRules expected;
    };
    // A length outside the accepted bounds counts as not given, so 2 and 200 yield no rule. In a
    // pattern, each lookahead demands its kind of character and `{8,20}` gives the lengths; the
    // class `[A-Za-z0-9]` demands nothing but rules symbols out. The overlong pattern is dropped
    // whole, even though it ends in a digit lookahead. A minimum of 20 against a hint of at most
    // 12 keeps the minimum and drops the maximum.
    const std::vector<Case> cases{
        {"lengths alone", {.minlength = 8, .maxlength = 64}, {.min_length = 8, .max_length = 64}},
        {"lengths out of bounds", {.minlength = 2, .maxlength = 200}, {}},
        {"a pattern of lookaheads",
         {.pattern = R"((?=.*\d)(?=.*[a-z])(?=.*[A-Z]).{8,20})"},
         {.min_length = 8, .max_length = 20, .digits = R, .upper = R, .lower = R}},
        {"a class of letters and digits",
         {.pattern = "[A-Za-z0-9]{6,16}"},
         {.min_length = 6, .max_length = 16, .symbols = F}},
        {"a pattern too long to read", {.pattern = std::string(401, 'a') + "(?=.*\\d)"}, {}},
        {"a Chinese hint",
         {.texts = {"密码长度 8-16 位，必须包含数字和大写字母"}},
         {.min_length = 8, .max_length = 16, .digits = R, .upper = R}},
        {"an English hint",
         {.texts = {"Password must be at least 10 characters and cannot contain symbols"}},
         {.min_length = 10, .symbols = F}},
        {"forbid wins over require", {.texts = {"不能包含特殊字符", "须含特殊字符"}}, {.symbols = F}},
        {"a maximum below the minimum", {.minlength = 20, .texts = {"最多 12 位"}}, {.min_length = 20}},
        {"a hint without a demand", {.texts = {"数字 and uppercase"}}, {}},
    };
    // Whole objects are compared, so a rule left out of `expected` must come back at its default,
    // and one derived by mistake fails the case.
    for (const auto& c : cases) EXPECT_EQ(browser::derive_site_rules(c.probe), c.expected) << c.what;
}

TEST(CredentialMatching, MatchesByTheRegistrableSiteOfEitherAddress) {
    // Sets the two address fields alone; matching looks at nothing else of the login.
    const auto value = [](std::optional<std::string> url, std::vector<std::string> urls) {
        vault::GenericPwValue v;
        v.url = std::move(url);
        v.urls = std::move(urls);
        return v;
    };
    EXPECT_TRUE(browser::credential_matches_page(value("https://login.shop.test/", {}), "https://www.shop.test/a"));
    // The main address is of another site and `x` is no address at all. Neither stops the search
    // from reaching the last one, which matches.
    EXPECT_TRUE(browser::credential_matches_page(value("https://other.test/", {"x", "https://a.shop.test"}),
                                                 "https://shop.test/"));
    EXPECT_FALSE(browser::credential_matches_page(value("https://shop.test/", {}), "about:blank"));
    EXPECT_FALSE(browser::credential_matches_page(value(std::nullopt, {}), "https://shop.test/"));
    const auto refused = browser::check_fill_site(value("https://b.test/", {}), "https://a.test/");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "权限被拒绝: 当前页站点 a.test 与凭据站点 b.test 不一致，已拒绝填充（反钓鱼）");
    // A page without a site of its own is no site to compare with.
    for (const auto* page : {"about:blank", "https://co.uk/login", "not an address"}) {
        // `co.uk` is a public suffix under which sites are registered, so it has no registrable
        // site of its own. The refusal is then about an invalid address and not about two sites
        // that differ.
        const auto siteless = browser::check_fill_site(value("https://b.test/", {}), page);
        ASSERT_FALSE(siteless) << page;
        EXPECT_EQ(siteless.error().message(), "参数无效: 无效的网站地址") << page;
    }
}

TEST_F(PasswordsTest, ListsTheLoginsOfThePageAndSearchesAllOfThemWithThePagesFirst) {
    add_login("github_main", {{"password", "p"}, {"url", "https://github.com/login"}, {"totp_secret", " "}});
    add_login("tagged", {{"password", "p"}, {"url", "https://shop.test/"}});
    // The tag is the one place where this login mentions GitHub, so the search below can find it
    // by nothing else.
    must(vault->credentials.update(must(vault->rows.by_name("tagged"))->id,
                                   {.tags = std::vector<std::string>{"GitHub"}}));
    // A number as the password makes the value unreadable as a generic password. Like the token
    // after it, this entry must stay out of the results without making the commands fail.
    add_login("broken", {{"password", 5}});
    add_credential("token", CredentialKind::GithubToken, "ghp_x");

    const auto matched = commands.call("browser_match_credentials", {{"originUrl", "https://gist.github.com/"}});
    ASSERT_EQ(matched.size(), 1u);
    EXPECT_EQ(matched[0]["name"], "github_main");
    // Matching counts the blank secret as present, while the search further down reports the same
    // login without one.
    EXPECT_EQ(matched[0]["has_totp"], true);
    EXPECT_EQ(commands.call("browser_match_credentials", {{"originUrl", "about:blank"}}), Json::array());

    // The query is trimmed and compared without regard to case: `  GitHub ` finds both the tag
    // `GitHub` and the name `github_main`.
    const auto found =
        commands.call("browser_search_credentials", {{"originUrl", "https://shop.test/"}, {"query", "  GitHub "}});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["name"], "tagged");
    EXPECT_EQ(found[0]["matched"], true);
    EXPECT_EQ(found[1]["name"], "github_main");
    EXPECT_EQ(found[1]["has_totp"], false) << "a blank secret is none here";
    EXPECT_EQ(found[1]["urls"], Json::array({"https://github.com/login"}));
    // A page address that can't be read doesn't fail the search, and an empty query lists both
    // readable logins.
    EXPECT_EQ(commands.call("browser_search_credentials", {{"originUrl", "nope"}, {"query", ""}}).size(), 2u);

    app_lock.set(true);
    EXPECT_EQ(commands.failure("browser_match_credentials", {{"originUrl", "https://shop.test/"}}),
              "APP_LOCKED: Tavik 已锁定，请先在主窗口解锁");
}

TEST(SaveBubble, StandsBelowItsAnchorWithinTheWindowAndTheMonitor) {
    platform::WindowState owner{.outer = {100, 50, 1600, 1000}, .scale = 1.5};
    // The anchor is in logical pixels, the result in physical ones. The top is 50 + 40 * 1.5 =
    // 110, where 40 is the anchor's bottom at 34 plus a gap of 6. A height of 20 would give 30 but
    // is raised to 90.
    auto place = browser::bubble_geometry({900, 10, 24, 24}, 20, owner);
    EXPECT_EQ(place, (platform::Rect{994, 110, 510, 90}));
    place = browser::bubble_geometry({0, 0, 10, 10}, 2000, owner);
    EXPECT_EQ(place.x, 112) << "8 logical pixels inside the window";
    // 2000 logical pixels would be 3000 physical ones; the height is capped.
    EXPECT_EQ(place.height, 900);
    owner.monitor = platform::Monitor{.bounds = {0, 0, 1920, 1080}};
    // The anchor lies far beyond the monitor, so the bubble's right edge stops 8 logical pixels,
    // 12 physical, short of 1920.
    place = browser::bubble_geometry({1900, 0, 10, 10}, 100, owner);
    EXPECT_EQ(place.x + place.width, 1920 - 12);
}

TEST_F(PasswordsTest, OnlyABrowserWindowShowsABubbleAndOnlyTheBubblePresentsItself) {
    const Json show{
        {"anchor", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}, {"payload", {{"id", "p"}}}, {"activate", nullptr}};
    commands.call("browser_pw_bubble_show", show);
    EXPECT_TRUE(windows.exists("pwbubble-main"));
    EXPECT_EQ(commands.call("browser_pw_bubble_payload", Json::object(), "pwbubble-main"), (Json{{"id", "p"}}));
    // The first payload is fetched by the bubble with a command; a second show for the existing
    // bubble also sends the new one as an event.
    commands.call("browser_pw_bubble_show",
                  {{"anchor", show["anchor"]}, {"payload", {{"id", "q"}}}, {"activate", false}});
    EXPECT_EQ(events_named("pw-bubble://payload").back().payload, (Json{{"id", "q"}}));
    EXPECT_EQ(commands.failure("browser_pw_bubble_present", {{"height", 100}}),
              "PERMISSION_DENIED: 权限被拒绝: 窗口 main 不是保存密码气泡");
    EXPECT_EQ(commands.failure("browser_pw_bubble_show", show, "pwbubble-main"),
              "PERMISSION_DENIED: 窗口 pwbubble-main 不能操作内置浏览器");

    // Presenting is accepted from the bubble's own window and makes it visible; the same command
    // from `main` was refused above.
    commands.call("browser_pw_bubble_present", {{"height", 100}}, "pwbubble-main");
    EXPECT_TRUE(windows.state("pwbubble-main")->visible);
    commands.call("browser_pw_bubble_hide", Json::object(), "main");
    EXPECT_EQ(events_named("browser://pw-bubble-hidden").size(), 1u);
    commands.call("browser_pw_bubble_hide", Json::object(), "pwbubble-main");
    EXPECT_EQ(events_named("browser://pw-bubble-hidden").size(), 1u) << "hidden once only";
}

}  // namespace
}  // namespace tavik::test
