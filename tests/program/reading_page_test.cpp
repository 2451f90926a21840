// The reader view and the translation of a page, on a real screen: an article from a loopback site, translated by a
// scripted model server on loopback.

#include "base/files.h"
#include "base/text.h"
#include "program/on_the_pages.h"
#include "support/http_server.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;
using testing::Not;

/// A page with its menus and comments around an article of several paragraphs, one with a link.
std::string article_page() {
    std::string paragraphs;
    for (int i = 1; i <= 6; ++i)
        paragraphs += fmt::format(
            "<p>Paragraph {} of the story tells how the river rose, how the town watched it, and how, at last, the "
            "water went down again before the bridge was lost.</p>",
            i);
    return fmt::format(R"(<!doctype html><html lang="en"><head><title>River story</title>
<style>body{{background:#ff00ff;font:12px monospace}} nav{{background:#00ffff}}</style></head><body>
<nav id="menu"><a href="/a">Home</a> <a href="/b">News</a> <a href="/c">Sport</a></nav>
<div id="main-content" class="article"><h1>The river that rose</h1>
<p>The first paragraph has <a id="link" href="/more">a link to more</a> in the middle of it, and some words.</p>
{}</div><div class="comments"><p>first!</p></div></body></html>)",
                       paragraphs);
}

std::string chunk(const Json& value) {
    return "data: " + dump_json(value) + "\n\n";
}

/// A model that answers each text with its own translation: the text, marked, with its tags where they were.
Reply translate(const ReceivedRequest& request) {
    const auto body = request.json();
    const auto segments = parse_json(body["messages"].back()["content"].get<std::string>()).value();
    Json translated = Json::array();
    for (const auto& segment : segments) translated.push_back("【译】" + segment.get<std::string>());
    const auto text = dump_json(translated);
    return {.body = chunk({{"choices", Json::array({{{"delta", {{"content", text}}}}})}}) +
                    chunk({{"choices", Json::array({{{"finish_reason", "stop"}, {"delta", Json::object()}}})}}) +
                    "data: [DONE]\n\n",
            .headers = {{"Content-Type", "text/event-stream"}}};
}

/// Made before the program, which is told where the suggestion engine is.
struct ReadingServers {
    HttpServer site;
    HttpServer model;
    HttpServer engine;
};

class ReadingPage : protected ReadingServers, public OnThePages {
protected:
    ReadingPage() : OnThePages({}, {"--service", "suggest-bing=" + engine.url()}) {
        site.on("GET", "/story",
                Reply{.body = article_page(), .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
        model.on("POST", "/v1/chat/completions", translate);
        driver.call("llm_create_profile", {{"input",
                                            {{"name", "翻译模型"},
                                             {"provider", "openai_compatible"},
                                             {"base_url", model.url("/v1")},
                                             {"model", "m"},
                                             {"api_key", "sk-reading-test"}}},
                                           {"setActive", true}});
    }
    void SetUp() override {
        main = screen.await_window("Tavik");
        act("await click('浏览器'); await field('地址栏'); ''");
        driver.call("browser_tab_new", {{"url", site.url("/story")}});
        ASSERT_TRUE(eventually([&] { return tab()["readerable"] == true && tab()["loading"] == false; }))
            << dump_json(driver.call("browser_tabs_snapshot"));
        label = fmt::format("tavik-browser-{}", tab()["id"].get<int>());
    }
    Json tab() const {
        const auto tabs = driver.call("browser_tabs_snapshot")["tabs"];
        for (const auto& one : tabs)
            if (one["title"] == "River story") return one;
        return Json::object();
    }
    /// What the tab's page says to a script of its own.
    std::string in_page(std::string_view script) const {
        const auto answer = driver.request({{"eval", script}, {"window", label}});
        if (!answer) throw std::runtime_error(dump_json(answer.error()));
        return as_string(*answer).value_or(dump_json(*answer));
    }

    /// Takes the tab to the hostile page `file`; what it gives is the tab's record once that page has loaded under
    /// `title`, and an empty object until then.
    std::function<Json()> navigate_to_hostile(const std::string& file, const std::string& title) {
        site.on("GET", "/" + file,
                Reply{.body = must(read_file(source_path("tests/program/hostile_pages/" + file))),
                      .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
        driver.call("browser_navigate", {{"url", site.url("/" + file)}});
        return [this, title] {
            const auto tabs = driver.call("browser_tabs_snapshot")["tabs"];
            return tabs[0]["title"] == title && tabs[0]["loading"] == false ? tabs[0] : Json::object();
        };
    }

    std::string main;
    std::string label;
};

TEST_F(ReadingPage, ShowsTheArticleAloneAndGivesThePageBack) {
    act("await clickLabelled('阅读模式'); ''");
    ASSERT_TRUE(eventually([&] { return tab()["reader"] == true; }));
    // The page's menus and comments are gone from what is shown; its own body waits, whole, to come back.
    // The reader's own state lives in the program's script world, where the page's scripts can't reach it.
    EXPECT_EQ(in_page("String(window.__tavikReader === undefined && !document.querySelector('#menu'))"), "true");
    EXPECT_EQ(in_page("getComputedStyle(document.documentElement).backgroundColor"), "rgb(255, 255, 255)");
    shoot("reader-article");

    act("await clickLabelled('退出阅读模式'); ''");
    ASSERT_TRUE(eventually([&] { return tab()["reader"] == false; }));
    EXPECT_EQ(in_page("String(!!document.querySelector('#menu') && !!document.querySelector('.comments'))"), "true");
    EXPECT_EQ(in_page("getComputedStyle(document.body).backgroundColor"), "rgb(255, 0, 255)");
    // The root loses the reader's colour, so that the body's colour fills the view again.
    EXPECT_EQ(in_page("getComputedStyle(document.documentElement).backgroundColor"), "rgba(0, 0, 0, 0)");
    shoot("reader-left");
}

TEST_F(ReadingPage, APageOfLinksOffersNoReader) {
    std::string links;
    for (int i = 1; i <= 30; ++i)
        links +=
            fmt::format("<p><a href=\"/n{0}\">Headline number {0} of the day, with a few words more to it</a></p>", i);
    site.on("GET", "/front",
            Reply{.body = "<!doctype html><title>Front page</title><div class=\"list\">" + links + "</div>",
                  .headers = {{"Content-Type", "text/html"}}});
    driver.call("browser_navigate", {{"url", site.url("/front")}});
    ASSERT_TRUE(eventually([&] {
        const auto tabs = driver.call("browser_tabs_snapshot")["tabs"];
        return tabs[0]["title"] == "Front page" && tabs[0]["loading"] == false && tabs[0]["readerable"] == false;
    }));
    // The bar follows the program's word for the tab; once it shows the page of links, it offers no reader.
    EXPECT_EQ(act("await until('the tab of links', () => last('.tab-title', (it) => it.textContent === 'Front page'));"
                  "String(!!document.querySelector('button[aria-label=\"阅读模式\"]'))"),
              "false");
    EXPECT_THAT(
        driver.failure(
            "browser_reader_toggle",
            {{"id", driver.call("browser_tabs_snapshot")["tabs"][0]["id"]},
             {"labels",
              {{"smaller", "-"}, {"larger", "+"}, {"light", "l"}, {"sepia", "s"}, {"dark", "d"}, {"exit", "x"}}},
             {"dark", false}}),
        HasSubstr("没有找到可以阅读的正文"));
}

TEST_F(ReadingPage, TheReadersOwnButtonsChangeItsLookAndLeaveIt) {
    act("await clickLabelled('阅读模式'); ''");
    ASSERT_TRUE(eventually([&] { return tab()["reader"] == true; }));
    const auto press = [&](std::string_view label) {
        in_page(fmt::format(
            "document.body.firstChild.shadowRoot.querySelector('button[aria-label=\"{}\"]').click(); ''", label));
    };
    press("深色");
    press("放大字号");
    EXPECT_EQ(in_page("getComputedStyle(document.documentElement).backgroundColor"), "rgb(30, 30, 30)");
    shoot("reader-dark");

    press("退出阅读模式");
    EXPECT_TRUE(eventually([&] { return tab()["reader"] == false; }));
    EXPECT_EQ(in_page("String(!!document.querySelector('#menu'))"), "true");
    // The next reader opens as the person left the last one, whatever the desktop's mode.
    act("await clickLabelled('阅读模式'); ''");
    ASSERT_TRUE(eventually([&] { return tab()["reader"] == true; }));
    EXPECT_EQ(in_page("getComputedStyle(document.documentElement).backgroundColor"), "rgb(30, 30, 30)");
    EXPECT_EQ(in_page("getComputedStyle(document.body.firstChild.shadowRoot.querySelector('.page')).fontSize"), "20px");
}

TEST_F(ReadingPage, TranslatesThePageThroughTheChosenModelAndShowsTheOriginalAgain) {
    act("await clickLabelled('翻译成中文'); ''");
    ASSERT_TRUE(eventually([&] { return tab()["translated"] == true; }));
    ASSERT_TRUE(
        eventually([&] { return in_page("document.querySelector('h1').textContent") == "【译】The river that rose"; }));
    ASSERT_TRUE(eventually([&] { return contains(in_page("document.body.innerText"), "【译】Paragraph 6"); }));
    // The link kept its place and its address, with its words translated inside it.
    EXPECT_EQ(in_page("document.querySelector('#main-content p a').getAttribute('href')"), "/more");
    EXPECT_EQ(in_page("document.querySelector('#main-content p a').textContent"), "a link to more");
    EXPECT_THAT(in_page("document.querySelector('#main-content p').textContent"), HasSubstr("【译】The first"));
    shoot("translated-page");

    // What the model received: the tags without the quotes around their numbers.
    std::string sent;
    for (const auto& request : model.requests()) sent += request.body;
    EXPECT_THAT(sent, HasSubstr(R"(<x id=1>a link to more</x>)"));
    EXPECT_THAT(sent, Not(HasSubstr(R"(<x id=\")")));
    EXPECT_THAT(sent, HasSubstr("简体中文"));

    act("await clickLabelled('显示原文'); ''");
    ASSERT_TRUE(eventually([&] { return tab()["translated"] == false; }));
    EXPECT_EQ(in_page("document.querySelector('h1').textContent"), "The river that rose");
    EXPECT_EQ(in_page("document.querySelector('#link').textContent"), "a link to more");
}

TEST_F(ReadingPage, APageThatStandsInForTheScriptsFunctionsIsSentOnlyItsOwnTextsWithinTheBounds) {
    const auto forged_tab = navigate_to_hostile("forged_answers.html", "Forged answers");
    ASSERT_TRUE(eventually([&] { return !forged_tab().empty(); }));
    const auto id = forged_tab()["id"];
    driver.call("browser_translate_toggle", {{"id", id}, {"target", "简体中文"}});
    // Its own texts are one request; a second one could only hold what it forged.
    const auto last_line = [&] { return in_page("document.querySelector('#last').textContent"); };
    ASSERT_TRUE(eventually([&] { return last_line() == "【译】And a last line." || model.requests().size() > 1; }));
    driver.call("browser_translate_toggle", {{"id", id}, {"target", "简体中文"}});

    size_t texts = 0;
    std::string sent;
    const auto requests = model.requests();
    for (const auto& request : requests) {
        const auto batch = parse_json(request.json()["messages"].back()["content"].get<std::string>()).value();
        size_t chars = 0;
        for (const auto& text : batch) chars += char_count(text.get<std::string>());
        EXPECT_LE(batch.size(), 40u);
        EXPECT_LE(chars, 3000u);
        texts += batch.size();
        sent += request.body;
    }
    fmt::print("{} model requests, {} texts\n", requests.size(), texts);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(texts, 3u);
    EXPECT_THAT(sent, Not(HasSubstr("Forged")));
}

TEST_F(ReadingPage, APageThatSpeaksInTheReadersWordsNeitherEndsTheReaderNorChangesItsLook) {
    const auto words_tab = navigate_to_hostile("reader_words.html", "Reader words");
    ASSERT_TRUE(eventually([&] { return words_tab().value("readerable", false); }));
    act("await clickLabelled('阅读模式'); ''");
    ASSERT_TRUE(eventually([&] { return words_tab().value("reader", false); }));

    // The page's words go out at the click before the button's own.
    in_page("document.body.firstChild.shadowRoot.querySelector('button[aria-label=\"放大字号\"]').click(); ''");
    // The reader was still shown, and what its button chose is what the next one opens with, once it is stored.
    const auto toggle = [&] {
        driver.call(
            "browser_reader_toggle",
            {{"id", words_tab()["id"]},
             {"labels",
              {{"smaller", "-"}, {"larger", "+"}, {"light", "l"}, {"sepia", "s"}, {"dark", "d"}, {"exit", "x"}}},
             {"dark", false}});
    };
    const auto font_size = [&] {
        return in_page("getComputedStyle(document.body.firstChild.shadowRoot.querySelector('.page')).fontSize");
    };
    EXPECT_TRUE(eventually([&] {
        toggle();
        toggle();
        return words_tab()["reader"] == true && font_size() == "20px";
    })) << dump_json(words_tab());
    EXPECT_EQ(in_page("getComputedStyle(document.documentElement).backgroundColor"), "rgb(255, 255, 255)");
}

TEST_F(ReadingPage, TheAddressBarOffersTheEnginesSuggestionsAsThePersonTypes) {
    engine.on("GET", "/osjson.aspx", Reply{.body = R"(["river", ["river story", "river levels today"]])"});
    driver.call("set_config", {{"key", "browser.search_suggest"}, {"value", "true"}});
    driver.call("set_config", {{"key", "browser.search_engine"}, {"value", "bing"}});
    act("await type('地址栏', 'river'); await see('river levels today'); ''");
    shoot("address-suggestions");
    EXPECT_EQ(engine.requests().back().query, "query=river");
    // Below the visits that match, which earlier pages of this run may have left.
    const auto options =
        act("[...document.querySelectorAll('[role=option][data-kind=search]')].map((it) => it.textContent).join('|')");
    EXPECT_EQ(options, "river story|river levels today");
}

TEST_F(ReadingPage, TheSettingsMakeTavikTheDefaultBrowserAndTakeItBack) {
    act("location.hash = '/settings/general'; await see('默认浏览器'); ''");
    act("await click('设为默认浏览器'); await see('网页链接和网页文件由 Tavik 的内置浏览器打开。'); ''");
    shoot("default-browser-set");
    EXPECT_EQ(driver.call("default_browser_status")["is_default"], true);
    act("await click('不再作为浏览器'); await see('设为默认后'); ''");
    EXPECT_EQ(driver.call("default_browser_status")["registered"], false);
}

}  // namespace
}  // namespace tavik::test
