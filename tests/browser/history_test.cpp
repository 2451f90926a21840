#include <gmock/gmock.h>

#include "browser_fixture.h"

namespace tavik::test {
namespace {

using Kind = platform::PageEventKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Visit {
    std::string env;
    std::string url;
    std::string title;
    int64_t visit_count = 0;
    int64_t last_visit = 0;
    bool operator==(const Visit&) const = default;
};
TAVIK_RECORD(Visit, env, url, title, visit_count, last_visit)

void PrintTo(const Visit& visit, std::ostream* out) {
    *out << dump_json(to_json(visit));
}

class BrowsingHistory : public BrowserTest {
protected:
    BrowsingHistory() { clock.set_unix_seconds(1'700'000'000); }

    TabId open_tab(const std::string& env = "default") {
        const auto id = add_tab({.env = env});
        must(browser.open_tab_webview(id, "https://example.test/"));
        return id;
    }

    void visit(TabId id, const std::string& url, const std::string& title = "") {
        fire(id, Kind::LoadStarted, {.url = url});
        if (!title.empty()) fire(id, Kind::StateChanged, {.url = url, .title = title});
        fire(id, Kind::LoadFinished, {.url = url, .title = title});
    }

    std::vector<Visit> visits() {
        pool.wait_idle();
        return must(vault->db.query<Visit>(
            "SELECT env_id, url, title, visit_count, last_visit FROM browser_history ORDER BY env_id, url"));
    }
};

TEST_F(BrowsingHistory, CountsEachVisitOfAnAddressInOneRowPerEnvironment) {
    add_env("work");
    const auto id = open_tab();
    const auto work = open_tab("work");
    visit(id, "https://a.test/", "A");
    clock.advance(10s);
    visit(id, "https://a.test/");
    visit(work, "https://a.test/", "Work A");
    clock.advance(10s);
    // A title of blanks doesn't blank the stored one, nor does a visit without a title.
    fire(id, Kind::StateChanged, {.url = "https://a.test/", .title = "   "});
    visit(id, "https://a.test/");
    EXPECT_THAT(visits(), ElementsAre(Visit{"default", "https://a.test/", "A", 3, 1'700'000'020},
                                      Visit{"work", "https://a.test/", "Work A", 1, 1'700'000'010}));

    fire(id, Kind::StateChanged, {.url = "https://a.test/", .title = "  A, renamed "});
    EXPECT_EQ(visits()[0].title, "A, renamed");
    EXPECT_EQ(visits()[0].visit_count, 3);
}

TEST_F(BrowsingHistory, KeepsATitleThatComesAfterTheLoadFinished) {
    // The engine tells a page's title when the page sets it, often after the load. Each page's visit and its title
    // are written at once, from the main loop, and the title must land on the visit's row.
    const auto id = open_tab();
    std::vector<Visit> expected;
    for (int i = 0; i < 200; ++i) {
        const auto url = fmt::format("https://a.test/{:03}", i);
        fire(id, Kind::LoadStarted, {.url = url});
        // The new document has no title yet.
        fire(id, Kind::StateChanged, {.url = url});
        fire(id, Kind::LoadFinished, {.url = url});
        fire(id, Kind::StateChanged, {.url = url, .title = fmt::format("Page {}", i)});
        expected.push_back({"default", url, fmt::format("Page {}", i), 1, 1'700'000'000});
    }
    EXPECT_EQ(visits(), expected);
}

TEST_F(BrowsingHistory, CountsAnAddressThatThePageChangedWithoutLoading) {
    const auto id = open_tab();
    visit(id, "https://app.test/", "App");
    fire(id, Kind::StateChanged, {.url = "https://app.test/inbox", .title = "Inbox"});
    EXPECT_EQ(tab(id).url, "https://app.test/inbox");
    EXPECT_THAT(visits(), ElementsAre(Visit{"default", "https://app.test/", "App", 1, 1'700'000'000},
                                      Visit{"default", "https://app.test/inbox", "Inbox", 1, 1'700'000'000}));
}

TEST_F(BrowsingHistory, KeepsNothingOfPrivateOrTemporaryBrowsingNorOfOtherAddresses) {
    add_temp_env("temp-1");
    const auto temporary = open_tab("temp-1");
    visit(temporary, "https://a.test/");

    const auto id = open_tab();
    for (auto url : {std::string("file:///etc/hosts"), std::string("data:text/html,hi"), std::string("HTTPS://a.test/"),
                     "https://a.test/" + std::string(5000, 'x')}) {
        visit(id, url);
        EXPECT_EQ(tab(id).url, url) << "the tab still shows where it is";
    }

    browser.registry().lock()->incognito = true;
    visit(id, "https://a.test/");
    browser.registry().lock()->incognito = false;

    must(vault->settings.set("browser.record_history", "false"));
    visit(id, "https://a.test/");
    EXPECT_THAT(visits(), IsEmpty());

    must(vault->settings.set("browser.record_history", "no"));
    visit(id, "https://a.test/");
    EXPECT_EQ(visits().size(), 1u);
}

}  // namespace
}  // namespace tavik::test
