// The reader view's and the translation's own rules: the tags that the model is sent, its answers read, the page's
// messages and the flags of the tab. The scripts themselves run in a real page in the program's page tests.

#include "browser/reading/reading.h"

#include <numeric>

#include "base/text.h"
#include "browser_fixture.h"
#include "llm/presets.h"
#include "llm/profiles.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Only an x tag whose quoted id is all digits is rewritten. The second text holds the three near
// misses, a word as id, an id already bare and a tag of another name, and has to come back byte
// for byte.
TEST(TranslationTags, LoseTheQuotesAroundTheirNumberAndKeepBlanksAndSlash) {
    EXPECT_THAT(
        browser::with_unquoted_tags(
            {R"(a <x id="1">b</x> <x id="22"/> <x id="3" /> <x id="4"  />)", R"(<x id="x"/> <x id=5/> <y id="6"/>)"}),
        ElementsAre(R"(a <x id=1>b</x> <x id=22/> <x id=3 /> <x id=4  />)", R"(<x id="x"/> <x id=5/> <y id="6"/>)"));
}

// An entry that isn't a string becomes an empty one instead of being dropped: ["一", 2] gives two
// entries, so each translation keeps the position of the text it belongs to. An answer with no
// list, or with a list that doesn't parse, gives nullopt, which differs from an empty list.
TEST(TranslationAnswer, IsTheListInTheAnswersTextWithOrWithoutAFence) {
    const auto answer = [](std::string text) {
        return llm::ChatResponse{.content = Json::array({{{"type", "text"}, {"text", std::move(text)}}})};
    };
    EXPECT_EQ(browser::translated_segments(answer(R"(["一", "二"])")), std::vector<std::string>({"一", "二"}));
    EXPECT_EQ(browser::translated_segments(answer("```json\n[\"一\", 2]\n```")), std::vector<std::string>({"一", ""}));
    EXPECT_EQ(browser::translated_segments(answer("no list here")), std::nullopt);
    EXPECT_EQ(browser::translated_segments(answer("[not json")), std::nullopt);
}

// Blanks around the whole value and after the prefix are trimmed, so " ai: abc " names the same
// profile as "ai:abc". A prefix with nothing behind it counts as naming no profile.
TEST(TranslationEngine, NamesAProfileOrLeavesTheActiveOne) {
    EXPECT_EQ(browser::translation_profile("ai:abc"), "abc");
    EXPECT_EQ(browser::translation_profile(" ai: abc "), "abc");
    EXPECT_EQ(browser::translation_profile("ai:"), std::nullopt);
    EXPECT_EQ(browser::translation_profile(""), std::nullopt);
    EXPECT_EQ(browser::translation_profile("web"), std::nullopt);
}

/// What the page's collecting script answers: the ids and texts of one batch.
Json batch(std::vector<int> ids, std::vector<std::string> segs) {
    // The two lists are paired by position. Nothing here makes their lengths agree, and the bounds
    // test relies on that to send a text without an id.
    return {{"ids", ids}, {"segs", segs}};
}

// One event of a server-sent stream. The blank line ends the event, so without it the client would
// keep waiting for more of it.
std::string chunk(const Json& value) {
    return "data: " + dump_json(value) + "\n\n";
}

/// A tab whose page answers our scripts as the test says, with a model server behind a saved profile.
class ReadingTest : public BrowserTest {
protected:
    // The body runs after all members below are built, so the reading object can already be
    // registered. The script answers are installed before the tab is added, so that no script for
    // it goes unanswered.
    ReadingTest() {
        browser::register_reading_commands(commands.table, reading);
        pages.script_answer = [this](const std::string&, const std::string& script) { return answer(script); };
        tab = add_tab({.url = "https://news.example/story", .page = Page::live});
    }
    // Stops the work in the destructor's body, while the lock, the batches and the model server
    // that running work may still use exist. Members are destroyed only after this.
    ~ReadingTest() override { reading.stop_all(); }

    // Tells the program's scripts apart by a fragment of their text. A script that matches none of
    // the fragments gets a null answer, so a changed fragment in a script shows up here as a page
    // that says nothing.
    Json answer(const std::string& script) {
        std::unique_lock lock(mutex);
        // The script that opens the reader needs both fragments. Its ok is false when the page has
        // no article, which makes the toggle command fail.
        if (contains(script, "tavikFindArticle") && contains(script, "__tavikReaderClose = ")) return {{"ok", article}};
        if (contains(script, "!!tavikFindArticle()")) {
            // What the page had when it was asked, however long its answer then takes.
            const bool found = article;
            // The count rises before the wait, so a test can learn that a check is under way while
            // its answer is still held back. The wait releases the mutex, and the test can change
            // the state meanwhile.
            ++checks;
            checked.notify_all();
            checked.wait(lock, [&] { return !holding_checks; });
            return found;
        }
        // Each request for a batch is counted, also one that finds nothing. An endless page
        // ignores the queue; otherwise batches are handed out from the front, and an empty batch
        // says that nothing is left to translate.
        if (contains(script, "__tavikTranslation || ")) {
            ++collects;
            if (endless) return *endless;
            if (batches.empty()) return batch({}, {});
            auto next = batches.front();
            batches.erase(batches.begin());
            return next;
        }
        // The scripts that write translations into the page are kept whole, in order, so tests can
        // look for the translated list in their text.
        if (contains(script, "const ids = ")) applied.push_back(script);
        return Json();
    }
    /// What the reader's own buttons post, from the program's world.
    void message(const Json& sent) { pages.program_message.emit({browser::tab_page_label(tab), sent}); }
    // Takes a new snapshot at each call, so it can be polled for a flag that changes on another
    // thread.
    Json record() { return snapshot()["tabs"][0]; }
    // Each answer becomes one streamed reply: a single delta with the whole text, then the end
    // mark. Call it before the translation starts, because it also makes the profile that the
    // translation needs.
    void use_model(std::vector<std::string> answers) {
        std::vector<Reply> replies;
        for (const auto& text : answers)
            replies.push_back(
                {.body = chunk({{"choices", Json::array({{{"delta", {{"content", text}}}}})}}) + "data: [DONE]\n\n",
                 .headers = {{"Content-Type", "text/event-stream"}}});
        model.script("POST", "/v1/chat/completions", replies);
        use_profile();
    }
    /// The active profile, at the model server.
    void use_profile() {
        // The address stops at /v1, and the chat path is added to it, which gives the
        // /v1/chat/completions that the tests' server answers.
        must(profiles.create({.name = "m",
                              .provider = "openai_compatible",
                              .base_url = model.url("/v1"),
                              .model = "m",
                              .api_key = std::string("sk-test")},
                             true));
    }

    // Guards the page's state below, because scripts are answered on other threads than the test's
    // own.
    std::mutex mutex;
    // Signals both ways: a check tells the test that it has begun, and the test tells the check
    // that it may answer.
    std::condition_variable checked;
    int checks = 0;
    // A test that sets this has to clear it and notify before it waits for the pool, or the held
    // check would keep the pool busy for good.
    bool holding_checks = false;
    bool article = true;
    std::vector<Json> batches;
    /// What a page answers every time, however much was sent of it.
    std::optional<Json> endless;
    std::vector<std::string> applied;
    // Reaching one more than the number of batches means that the translation has looked again and
    // found nothing.
    int collects = 0;
    TabId tab = 0;
    HttpServer model;
    // The order of these members matters: each is built from ones declared above it, and
    // destruction runs backwards, so the reading object goes before the chat and the profiles it
    // refers to.
    net::ServiceAddresses services;
    llm::ProfileStore profiles{vault->db, vault->settings, vault->encryption, clock};
    llm::PresetTable presets{services};
    llm::ChatExchange chat{http, profiles, presets, services};
    browser::Reading reading{
        browser.registry(), browser.tabs(), browser.page_events(), pages, vault->settings, pool, chat};
    const Json labels = {{"smaller", "A-"}, {"larger", "A+"}, {"light", "L"},
                         {"sepia", "S"},    {"dark", "D"},    {"exit", "X"}};
};

TEST_F(ReadingTest, TheReaderFlagsFollowTheToggleThePagesExitAndANewDocument) {
    // The page is asked in the background once it has loaded, so the flag has to be waited for.
    // The reader flag after a toggle can be read at once.
    fire(tab, platform::PageEventKind::LoadFinished, {.url = "https://news.example/story"});
    ASSERT_TRUE(eventually([&] { return record()["readerable"] == true; }));

    commands.call("browser_reader_toggle", {{"id", tab}, {"labels", labels}, {"dark", false}});
    EXPECT_EQ(record()["reader"], true);
    // The page's own scripts may post the reader's words: they are not the reader's.
    pages.page_message.emit({browser::tab_page_label(tab), {{"type", "readerexit"}}});
    pages.page_message.emit({browser::tab_page_label(tab), {{"type", "readerprefs"}, {"size", 1}, {"theme", "dark"}}});
    // Waits for the pool before looking at the settings. Otherwise a wrongly accepted message
    // might not have been stored yet, and the test would pass too early.
    pool.wait_idle();
    EXPECT_EQ(record()["reader"], true);
    EXPECT_EQ(vault->settings.get_or("browser.reader.prefs", ""), "");
    message({{"type", "readerexit"}});
    EXPECT_EQ(record()["reader"], false);

    commands.call("browser_reader_toggle", {{"id", tab}, {"labels", labels}, {"dark", true}});
    EXPECT_EQ(record()["reader"], true);
    // The start of a load clears both flags at once, before anything is known about the next page.
    fire(tab, platform::PageEventKind::LoadStarted, {.url = "https://news.example/next"});
    EXPECT_EQ(record()["reader"], false);
    EXPECT_EQ(record()["readerable"], false);
    // A message of the last document's reader changes nothing now.
    message({{"type", "readerprefs"}, {"size", 1}, {"theme", "dark"}});
    pool.wait_idle();
    EXPECT_EQ(vault->settings.get_or("browser.reader.prefs", ""), "");

    {
        std::lock_guard lock(mutex);
        article = false;
    }
    EXPECT_THAT(commands.failure("browser_reader_toggle", {{"id", tab}, {"labels", labels}, {"dark", false}}),
                HasSubstr("没有找到可以阅读的正文"));
    EXPECT_EQ(record()["reader"], false);
}

// Plays out a race: a yes from the old document arrives after the next load has begun. The answer
// is held in the page until then, so the order doesn't depend on timing.
TEST_F(ReadingTest, TheLastDocumentsAnswerNeverMarksTheNextOne) {
    const auto page_has_article = [&](bool found) {
        std::lock_guard lock(mutex);
        article = found;
    };
    // The story's page is still answering whether it has an article when the tab starts on a page of links.
    {
        std::lock_guard lock(mutex);
        holding_checks = true;
    }
    fire(tab, platform::PageEventKind::LoadFinished, {.url = "https://news.example/story"});
    {
        std::unique_lock lock(mutex);
        // Without this wait the new load could start before the old page was asked, and no late
        // answer would exist to be ignored.
        ASSERT_TRUE(checked.wait_for(lock, patient(10s), [&] { return checks == 1; }));
    }
    fire(tab, platform::PageEventKind::LoadStarted, {.url = "https://news.example/front"});
    {
        std::lock_guard lock(mutex);
        holding_checks = false;
    }
    checked.notify_all();
    pool.wait_idle();
    // The held check did answer true, since the article flag was still set when it was asked. The
    // flag stays false because that answer belongs to the earlier document.
    EXPECT_EQ(record()["readerable"], false);

    // Until the next document is committed, the page that would be asked is still the story.
    fire(tab, platform::PageEventKind::StateChanged, {.url = "https://news.example/front", .title = "River story"});
    pool.wait_idle();
    EXPECT_EQ(record()["readerable"], false);
    // The title change before the commit started no second check.
    EXPECT_EQ(checks, 1);

    // The committed document is asked, and what it says counts.
    page_has_article(false);
    fire(tab, platform::PageEventKind::LoadCommitted, {.url = "https://news.example/front"});
    fire(tab, platform::PageEventKind::StateChanged, {.url = "https://news.example/front", .title = "Front page"});
    pool.wait_idle();
    // The commit and the state change after it bring one check between them: the count goes from 1
    // to 2.
    EXPECT_EQ(checks, 2);
    page_has_article(true);
    // An earlier no isn't final. The page is asked again when its load finishes, as its article
    // may have arrived since.
    fire(tab, platform::PageEventKind::LoadFinished, {.url = "https://news.example/front"});
    EXPECT_TRUE(eventually([&] { return record()["readerable"] == true; }));
}

// The rows run in order and build on each other. Size 9 is cut to 6 and an unknown theme becomes
// auto, but size 300 or a size sent as a string leaves the whole message without effect, so the
// last two rows still find what the second stored.
TEST_F(ReadingTest, ReaderPreferencesAreStoredWithinTheirBounds) {
    commands.call("browser_reader_toggle", {{"id", tab}, {"labels", labels}, {"dark", false}});
    for (const auto& [sent, stored] : std::vector<std::pair<Json, std::string>>{
             {{{"type", "readerprefs"}, {"size", 9}, {"theme", "sepia"}}, R"({"size":6,"theme":"sepia"})"},
             {{{"type", "readerprefs"}, {"size", 3}, {"theme", "blue"}}, R"({"size":3,"theme":"auto"})"},
             {{{"type", "readerprefs"}, {"size", 300}, {"theme", "dark"}}, R"({"size":3,"theme":"auto"})"},
             {{{"type", "readerprefs"}, {"size", "2"}, {"theme", "dark"}}, R"({"size":3,"theme":"auto"})"},
         }) {
        message(sent);
        pool.wait_idle();
        EXPECT_EQ(vault->settings.get_or("browser.reader.prefs", ""), stored) << dump_json(sent);
    }
    // The next reader opens with them.
    commands.call("browser_reader_toggle", {{"id", tab}, {"labels", labels}, {"dark", false}});
    // The reader was open already, so the toggle before this one closed it and this one opens it
    // again. The last script run is therefore the opening one, which carries the stored
    // preferences.
    commands.call("browser_reader_toggle", {{"id", tab}, {"labels", labels}, {"dark", false}});
    EXPECT_THAT(pages.scripts.back().second, HasSubstr(R"({"size":3,"theme":"auto"})"));
}

TEST_F(ReadingTest, TranslatesBatchByBatchAndSendsTheTagsUnquoted) {
    // Two batches lead to two requests, and the third look finds an empty batch and ends the
    // round. The page's texts have quoted ids, while the requests must show them bare.
    batches = {batch({1, 2}, {R"(Hello <x id="1">world</x>)", R"(<x id="2"/> bye)"}), batch({3}, {"Third"})};
    use_model({R"(["你好 <x id=1>世界</x>", "<x id=2/> 再见"])", "```json\n[\"第三\"]\n```"});
    commands.call("browser_translate_toggle", {{"id", tab}, {"target", "简体中文"}});
    EXPECT_EQ(record()["translated"], true);
    // Translations are applied in the background, so both have to be in the page before the
    // requests and scripts are compared.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return applied.size() == 2;
    }));
    const auto requests = model.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[0].body, HasSubstr(R"(Hello <x id=1>world</x>)"));
    EXPECT_THAT(requests[0].body, HasSubstr(R"(<x id=2/> bye)"));
    EXPECT_THAT(requests[0].body, HasSubstr("简体中文"));
    EXPECT_THAT(applied[0], HasSubstr(R"(["你好 <x id=1>世界</x>","<x id=2/> 再见"])"));
    EXPECT_THAT(applied[1], HasSubstr(R"(["第三"])"));

    commands.call("browser_translate_toggle", {{"id", tab}, {"target", "简体中文"}});
    EXPECT_EQ(record()["translated"], false);
    // Turning the translation off ends with the script that removes its state from the page.
    EXPECT_THAT(pages.scripts.back().second, HasSubstr("delete window.__tavikTranslation"));
    // Every script of the translation and of the reader check ran where the page's scripts can't answer for it.
    EXPECT_THAT(pages.worlds, testing::Each(platform::ScriptWorld::Program));
}

TEST_F(ReadingTest, AModelThatCantBeReachedIsSaidAtOnceAndThePageIsGivenBack) {
    batches = {batch({1}, {"Hello"})};
    // No profile has been created in this test, so the command itself fails, although the page has
    // a text ready to translate.
    EXPECT_NE(commands.failure("browser_translate_toggle", {{"id", tab}, {"target", "简体中文"}}), "(succeeded)");
    EXPECT_EQ(record()["translated"], false);
    EXPECT_THAT(pages.scripts.back().second, HasSubstr("delete window.__tavikTranslation"));
    EXPECT_THAT(commands.failure("browser_translate_toggle", {{"id", tab}, {"target", " "}}),
                HasSubstr("INVALID_INPUT"));
}

TEST_F(ReadingTest, ATranslationFollowsTheTabWithinItsSiteAndEndsElsewhere) {
    use_model({R"(["一"])", R"(["二"])"});
    batches = {batch({1}, {"One"})};
    commands.call("browser_translate_toggle", {{"id", tab}, {"target", "简体中文"}});
    // The first batch, then the look for more, which finds none.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        // The second look must be over before the queue is filled again. Otherwise the first
        // page's round could take the text meant for the second page.
        return applied.size() == 1 && collects == 2;
    }));

    {
        std::lock_guard lock(mutex);
        batches = {batch({1}, {"Two"})};
    }
    // The same host with another path: the translation goes on without a new command and sends the
    // second page's text.
    fire(tab, platform::PageEventKind::LoadStarted, {.url = "https://news.example/two"});
    fire(tab, platform::PageEventKind::LoadFinished, {.url = "https://news.example/two"});
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return applied.size() == 2;
    }));
    EXPECT_TRUE(eventually([&] { return record()["translated"] == true; }));

    fire(tab, platform::PageEventKind::LoadStarted, {.url = "https://other.example/"});
    fire(tab, platform::PageEventKind::LoadFinished, {.url = "https://other.example/"});
    EXPECT_TRUE(eventually([&] { return record()["translated"] == false; }));
    // The other site's page brought no third request.
    EXPECT_EQ(model.requests().size(), 2u);
}

TEST(TranslationBatch, HoldsWhatTheProgramSendsWhateverThePageAnswered) {
    const std::string hundred(100, 'a');
    // One character over the bound, so it can't fit even into an empty batch.
    const std::string too_long(browser::max_batch_chars + 1, 'b');
    std::vector<std::string> many(300, hundred);
    std::vector<int> numbers(300);
    std::iota(numbers.begin(), numbers.end(), 1);
    struct Case {
        Json answer;
        // How many texts the page may still send; it caps the batch along with the two limits of
        // the batch itself.
        size_t page_left;
        size_t texts;
    };
    const std::vector<Case> cases = {
        // Characters first: 30 texts of 100 fill a batch.
        {batch(numbers, many), 2000, 30},
        {batch(numbers, std::vector<std::string>(300, "a")), 2000, browser::max_batch_segments},
        {batch(numbers, many), 7, 7},
        {batch(numbers, many), 0, 0},
        // A text without its id, and one longer than a batch, are never sent.
        {batch({1}, {"one", "two"}), 2000, 1},
        {batch({1, 2, 3}, {"one", too_long, "three"}), 2000, 2},
        {Json::array({"one"}), 2000, 0},
        {{{"ids", {1}}, {"segs", "one"}}, 2000, 0},
    };
    for (const auto& [answer, page_left, texts] : cases) {
        const auto sent = browser::bounded_batch(answer, page_left);
        EXPECT_EQ(sent["segs"].size(), texts) << dump_json(answer).substr(0, 80) << " " << page_left;
        EXPECT_EQ(sent["ids"].size(), texts);
    }
    // A dropped text takes its id with it. Ids 1 and 3 remain, so later translations still reach
    // their own texts.
    EXPECT_EQ(browser::bounded_batch(batch({1, 2, 3}, {"one", too_long, "three"}), 2000)["ids"], Json({1, 3}));
}

TEST_F(ReadingTest, APageThatAnswersThreeHundredTextsEveryTimeIsSentNoMoreThanAPagesBound) {
    std::vector<int> numbers(300);
    std::iota(numbers.begin(), numbers.end(), 1);
    endless = batch(numbers, std::vector<std::string>(300, std::string(100, 'a')));
    model.on("POST", "/v1/chat/completions", [](const ReceivedRequest& request) {
        // The content of the last message is itself a JSON list of texts. The reply has one entry
        // for each of them, so that each batch counts as translated.
        const auto texts = parse_json(request.json()["messages"].back()["content"].get<std::string>()).value();
        const auto answer = dump_json(Json(std::vector<std::string>(texts.size(), "译")));
        return Reply{
            .body = chunk({{"choices", Json::array({{{"delta", {{"content", answer}}}}})}}) + "data: [DONE]\n\n",
            .headers = {{"Content-Type", "text/event-stream"}}};
    });
    use_profile();
    commands.call("browser_translate_toggle", {{"id", tab}, {"target", "简体中文"}});
    // 66 batches of 30 texts and one of 20.
    const size_t bound = (browser::max_page_segments + 29) / 30;
    // Waits for at least the bound, not exactly it, so that a request too many fails the
    // comparison below instead of the wait. Rounding up gives (2000 + 29) / 30 = 67.
    ASSERT_TRUE(eventually([&] { return model.requests().size() >= bound; }));
    reading.stop_all();
    const auto requests = model.requests();
    size_t texts = 0;
    for (const auto& request : requests) {
        const auto sent = parse_json(request.json()["messages"].back()["content"].get<std::string>()).value();
        size_t chars = 0;
        // Counts characters, not bytes, as the batch limit does.
        for (const auto& text : sent) chars += char_count(text.get<std::string>());
        EXPECT_LE(sent.size(), browser::max_batch_segments);
        EXPECT_LE(chars, browser::max_batch_chars);
        texts += sent.size();
    }
    fmt::print("{} requests of {} texts in all\n", requests.size(), texts);
    EXPECT_EQ(requests.size(), bound);
    EXPECT_EQ(texts, browser::max_page_segments);
}

TEST_F(ReadingTest, ATabThatBecomesTheNewTabPageForgetsItsTranslation) {
    use_model({R"(["一"])"});
    batches = {batch({1}, {"One"})};
    commands.call("browser_translate_toggle", {{"id", tab}, {"target", "简体中文"}});
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        // The second look shows that the first page is done, so no request of its own can blur the
        // count at the end.
        return collects == 2;
    }));
    commands.call("browser_show_new_tab_page");
    EXPECT_EQ(record()["translated"], false);

    // The next page of the same site is the page's own again.
    fire(tab, platform::PageEventKind::LoadFinished, {.url = "https://news.example/again"});
    // Gives a translation that was wrongly kept the time to send its request before the count is
    // compared.
    pool.wait_idle();
    EXPECT_EQ(record()["translated"], false);
    EXPECT_EQ(model.requests().size(), 1u);
}

}  // namespace
}  // namespace tavik::test
