// The address bar's search suggestions: the engine's request, its reply read, and the way out through the
// environment's own listener.

#include "browser/suggestions.h"
#include "browser_fixture.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A space becomes %20 and a plus sign %2B, so the two can't be confused. Other text is encoded
// byte by byte from its UTF-8 form, which makes three escapes out of one Chinese character.
TEST(SuggestQuery, EncodesEveryByteButTheUnreservedOnes) {
    EXPECT_EQ(browser::encode_suggest_query("hello world"), "hello%20world");
    EXPECT_EQ(browser::encode_suggest_query("a+b"), "a%2Bb");
    EXPECT_EQ(browser::encode_suggest_query("中"), "%E4%B8%AD");
    EXPECT_EQ(browser::encode_suggest_query("A-z._~9"), "A-z._~9");
}

// The engine's name picks the form to read, not the shape of the reply: an object read as
// google's, or a list read as baidu's, gives nothing. Entries of the wrong type, such as the 5 or
// the object without "q", are skipped one by one and don't spoil the rest. A list too short to
// hold suggestions gives none.
TEST(SuggestReply, ReadsEachEnginesFormAndNothingElse) {
    const auto list = parse_json(R"(["abc", ["abc", "ABC d", 5, "y"]])").value();
    EXPECT_THAT(browser::suggestion_candidates("bing", list), ElementsAre("abc", "ABC d", "y"));
    const auto object = parse_json(R"({"g": [{"q": "a"}, {"x": 1}, "b", {"q": "c"}]})").value();
    EXPECT_THAT(browser::suggestion_candidates("baidu", object), ElementsAre("a", "c"));
    EXPECT_THAT(browser::suggestion_candidates("google", object), IsEmpty());
    EXPECT_THAT(browser::suggestion_candidates("baidu", list), IsEmpty());
    EXPECT_THAT(browser::suggestion_candidates("duckduckgo", parse_json(R"(["q"])").value()), IsEmpty());
}

// Repeats are found without regard to case and the first spelling stays, so "abc d" goes and "ABC
// d" remains. Blanks are trimmed before an entry is judged, and the engine's order is kept.
TEST(SuggestReply, DropsTheQueryItselfRepeatsAndBlanksAndKeepsSix) {
    EXPECT_THAT(browser::pick_suggestions("abc", {"abc", "ABC d", "abc d", " x ", "", "y"}),
                ElementsAre("ABC d", "x", "y"));
    EXPECT_THAT(browser::pick_suggestions("q", {"1", "2", "3", "4", "5", "6", "7", "8"}),
                ElementsAre("1", "2", "3", "4", "5", "6"));
}

class SuggestionsTest : public BrowserTest {
protected:
    SuggestionsTest() {
        services.suggest_bing = engine.url();
        // Gets a path prefix of its own on the shared test server, so a request there can't be
        // mistaken for one to another engine.
        services.suggest_google = engine.url("/g");
        services.suggest_baidu = engine.url();
        suggestions.register_commands(commands.table);
        must(vault->settings.set("browser.search_suggest", "true"));
        engine.on(
            "GET", "/osjson.aspx",
            Reply{.body = R"(["hello world", ["hello world", "hello world cup", "Hello World Cup", "hello kitty"]])"});
        engine.on("GET", "/g/complete/search", Reply{.body = R"(["q", ["from google"]])"});
        engine.on("GET", "/sugrec", Reply{.body = R"({"g": [{"q": "百度一下"}]})"});
    }
    // Goes through the command table as a window's call would, so the access checks run as well.
    // The window is a parameter because the answer depends on who asks.
    Json suggest(std::string_view query, std::string window = "main") {
        return commands.call("browser_search_suggest", {{"query", query}}, std::move(window));
    }

    // Members are built in this order and the constructor's body runs last, so the server and the
    // addresses exist before the object that is given them.
    HttpServer engine;
    net::ServiceAddresses services;
    browser::SearchSuggestions suggestions{browser.registry(), vault->settings, proxy, app_lock, http, services};
};

TEST_F(SuggestionsTest, AsksTheChosenEngineThroughTheEnvironmentsOwnListener) {
    // Four candidates shrink to two: the first is the query itself and "Hello World Cup" repeats
    // the one before it. The query is trimmed before it is sent, as the request below shows.
    EXPECT_EQ(suggest("  hello world "), Json({"hello world cup", "hello kitty"}));
    ASSERT_EQ(engine.requests().size(), 1u);
    EXPECT_EQ(engine.requests().front().query, "query=hello%20world");
    // The request left through the built-in environment's listener, as its pages do.
    const auto recent = proxy.local_proxies().find_listener_recent("default");
    ASSERT_TRUE(recent);
    EXPECT_FALSE(recent->list().empty());

    // Blanks around the engine's name are ignored, but its case is not: "Google" is refused
    // further down.
    must(vault->settings.set("browser.search_engine", " google "));
    EXPECT_EQ(suggest("q"), Json({"from google"}));
    EXPECT_EQ(engine.requests().back().query, "client=firefox&ie=utf-8&oe=utf-8&q=q");
    must(vault->settings.set("browser.search_engine", "baidu"));
    EXPECT_EQ(suggest("百度"), Json({"百度一下"}));
    EXPECT_EQ(engine.requests().back().query, "prod=pc&wd=%E7%99%BE%E5%BA%A6");
}

TEST_F(SuggestionsTest, ASavedEnvironmentAsksThroughItsOwnListenerNotTheSharedOne) {
    const auto env = save_env("work");
    commands.call("browser_env_switch", {{"id", env}});
    EXPECT_EQ(suggest("hello world"), Json({"hello world cup", "hello kitty"}));
    const auto own = proxy.local_proxies().find_listener_recent(env);
    ASSERT_TRUE(own) << "the environment's listener was started for the request";
    EXPECT_FALSE(own->list().empty());
    // Two outcomes are fine here: the shared listener was never started, or it runs and has seen
    // no request.
    const auto shared = proxy.local_proxies().find_listener_recent("default");
    EXPECT_TRUE(!shared || shared->list().empty());
}

TEST_F(SuggestionsTest, SendsNothingWhenOffForAnAddressOrAnEngineOfAnotherName) {
    // An empty answer alone could also come from a failed request, so the server's count is what
    // proves that nothing was sent.
    const auto sent_before = engine.requests().size();
    const std::string longest(browser::max_suggest_query_chars, 'a');
    // Each row breaks one condition and keeps the other two good: the switch must read exactly
    // "true", the engine must be a known name, and the query must be neither an address, nor
    // blank, nor one character over the limit.
    for (const auto& [setting, engine_name, query] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"TRUE", "bing", "hello"},
             {"1", "bing", "hello"},
             {"true", "Google", "hello"},
             {"true", "bing", "https://example.com/"},
             {"true", "bing", longest + "a"},
             {"true", "bing", "   "},
         }) {
        must(vault->settings.set("browser.search_suggest", setting));
        must(vault->settings.set("browser.search_engine", engine_name));
        EXPECT_EQ(suggest(query), Json::array()) << setting << " " << engine_name << " " << query;
    }
    EXPECT_EQ(engine.requests().size(), sent_before);
    must(vault->settings.set("browser.search_suggest", "true"));
    must(vault->settings.set("browser.search_engine", "bing"));
    suggest(longest);
    EXPECT_EQ(engine.requests().size(), sent_before + 1) << "120 characters are still asked for";
}

TEST_F(SuggestionsTest, AFailingEngineGivesNoSuggestionsAndTheGateStillRefuses) {
    // The body would parse and hold a suggestion, so an empty answer shows that the status is
    // looked at as well.
    engine.on("GET", "/osjson.aspx", Reply{.status = 404, .body = R"(["x", ["y"]])"});
    EXPECT_EQ(suggest("x"), Json::array());
    engine.on("GET", "/osjson.aspx", Reply{.body = "<html>not json</html>"});
    EXPECT_EQ(suggest("x"), Json::array());

    // A failing engine ends in an empty list, but a caller that isn't allowed gets an error. The
    // lock comes last because from then on even main is refused.
    EXPECT_THAT(commands.failure("browser_search_suggest", {{"query", "x"}}, "credential-viewer"),
                testing::HasSubstr("PERMISSION_DENIED"));
    app_lock.set(true);
    EXPECT_THAT(commands.failure("browser_search_suggest", {{"query", "x"}}), testing::HasSubstr("APP_LOCKED"));
}

}  // namespace
}  // namespace tavik::test
