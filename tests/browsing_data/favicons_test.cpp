#include <gmock/gmock.h>

#include "browsing_data/icons.h"
#include "data_fixture.h"

namespace tavik::test {
namespace {

using namespace browsing_data;
using Kind = platform::PageEventKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SiteIcons : public BrowsingDataTest {
protected:
    /// The page of a live tab shows this icon, and tells so.
    void show_icon(TabId tab, const std::string& url, std::optional<std::string> bytes) {
        {
            // The inner block ends the lock before the event fires, so whatever runs on that event
            // can take the same mutex.
            std::lock_guard lock(pages.mutex_);
            if (bytes)
                pages.icons[browser::tab_page_label(tab)] = *bytes;
            else
                pages.icons.erase(browser::tab_page_label(tab));
        }
        fire(tab, Kind::IconChanged, {.url = url});
        // Work handed to the pool has to finish first, or the checks that follow could read the
        // state before this icon.
        pool.wait_idle();
    }
    std::vector<std::string> stored_hosts() {
        return must(vault->db.query<std::string>("SELECT host FROM browser_favicons ORDER BY host"));
    }
    Json last_payload() {
        const auto sent = events_named("browser://favicon");
        // With no event sent yet this is a null value, so a check on a field fails instead of
        // reading past the end.
        return sent.empty() ? Json() : sent.back().payload;
    }
};

TEST_F(SiteIcons, KeepsTheIconsOfFavoriteAndCredentialSitesOnly) {
    // One favorite and one login make two sites known, example.com and login.test. The hosts shown
    // below differ from both saved addresses, so a match has to come from the site.
    commands.call("browser_fav_add_url",
                  {{"parentId", "root:bar"}, {"title", "F"}, {"url", "https://fav.example.com/"}});
    add_login("login", "https://accounts.login.test/");
    const auto tab = add_tab({.url = "https://www.mail.example.com/", .page = TabPage::live});

    show_icon(tab, "https://www.mail.example.com/inbox", png("mail"));
    EXPECT_EQ(dump_json(last_payload()),
              fmt::format(R"({{"tab_id":{},"host":"mail.example.com","site":"example.com","icon":"{}","saved":true}})",
                          tab, *favicon_data_url(png("mail"))));
    show_icon(tab, "https://other.login.test/", png("login"));
    // No favorite or credential belongs to this site. The page's icon is still announced, with
    // `saved` false.
    show_icon(tab, "https://stranger.test/", png("stranger"));
    EXPECT_FALSE(last_payload()["saved"]);
    EXPECT_EQ(last_payload()["icon"], *favicon_data_url(png("stranger")));
    // Two icons make four rows: each is stored under its own host and again under the site, and
    // stranger.test has left none.
    EXPECT_THAT(stored_hosts(), ElementsAre("example.com", "login.test", "mail.example.com", "other.login.test"));

    // A newer icon replaces the host's own, while the site keeps the first it was given.
    show_icon(tab, "https://mail.example.com/", png("newer"));
    const auto icons = commands.call("browser_fav_icons");
    EXPECT_EQ(icons["mail.example.com"], *favicon_data_url(png("newer")));
    EXPECT_EQ(icons["example.com"], *favicon_data_url(png("mail")));

    // Bytes that are no image are shown as none and never stored.
    show_icon(tab, "https://fav.example.com/", "<svg/>");
    // The host here is the favorite's own, so nothing but the bytes can be the reason for the
    // refusal.
    EXPECT_TRUE(last_payload()["icon"].is_null());
    EXPECT_FALSE(last_payload()["saved"]);
    // A file address has no host, so the event carries null there although the bytes are a valid
    // icon.
    show_icon(tab, "file:///tmp/x", png("file"));
    EXPECT_TRUE(last_payload()["host"].is_null());
}

TEST_F(SiteIcons, AnswersTheLatestIconOfTheTabsAsked) {
    const auto five = add_tab({.url = "https://a.test/", .page = TabPage::live});
    const auto nine = add_tab({.url = "https://b.test/", .page = TabPage::live});
    show_icon(nine, "https://b.test/", png("b1"));
    show_icon(nine, "https://b.test/", png("b2"));
    // Tab `five` is live but has shown no icon, so it is left out of the reply rather than listed
    // with an empty one. Tab `nine` showed two and gets one entry, the later.
    const auto live = commands.call("browser_live_favicons", {{"ids", {five, nine}}});
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]["tab_id"], nine);
    EXPECT_EQ(live[0]["icon"], *favicon_data_url(png("b2")));
    EXPECT_THAT(commands.call("browser_live_favicons", {{"ids", Json::array()}}), IsEmpty());
    // A closed tab's icon is forgotten.
    commands.call("browser_tab_close", {{"id", nine}});
    // The id is still accepted after the tab is gone; the reply just holds nothing for it.
    EXPECT_THAT(commands.call("browser_live_favicons", {{"ids", {nine}}}), IsEmpty());
}

TEST_F(SiteIcons, ForgetsTheIconsOfTabsThatLeaveWithTheirEnvironment) {
    const auto env = must(browser.env_tabs().open_temp_env("main"));
    const auto tab = add_tab({.env = env, .url = "https://c.test/", .page = TabPage::live});
    // This tab stays outside the temporary environment and shows that closing it clears no more
    // than its own tabs.
    const auto kept = add_tab({.url = "https://d.test/", .page = TabPage::live});
    show_icon(tab, "https://c.test/", png("c"));
    show_icon(kept, "https://d.test/", png("d"));
    // Both icons must be known before the environment closes, or the single entry found afterwards
    // would prove nothing.
    ASSERT_EQ(commands.call("browser_live_favicons", {{"ids", {tab, kept}}}).size(), 2u);
    // The tab leaves here without a `browser_tab_close` of its own, so its icon has to be dropped
    // by this second way out as well.
    browser.env_tabs().close_env(env);
    const auto live = commands.call("browser_live_favicons", {{"ids", {tab, kept}}});
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]["tab_id"], kept);
}

TEST_F(SiteIcons, StoreFillsGapsOrReplacesAndRollsBackAFailedBatch) {
    // The flag decides about hosts already stored: true overwrites the row, false leaves it and
    // fills gaps only. The result counts the rows written, so the second call answers 0 and the
    // first icon stays.
    EXPECT_EQ(must(data.icons.store({{"h.test", "image/png", png("first")}}, true, 1)), 1u);
    EXPECT_EQ(must(data.icons.store({{"h.test", "image/png", png("second")}}, false, 2)), 0u);
    EXPECT_EQ(must(data.icons.data_urls()).at("h.test"), *favicon_data_url(png("first")));
    EXPECT_EQ(must(data.icons.store({{"h.test", "image/png", png("second")}}, true, 3)), 1u);
    EXPECT_EQ(must(data.icons.data_urls()).at("h.test"), *favicon_data_url(png("second")));
    EXPECT_EQ(must(data.icons.store({}, true, 4)), 0u);

    // The trigger makes one chosen host fail inside the database, a failure that valid input could
    // not bring about.
    must(
        vault->db.execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON browser_favicons WHEN NEW.host = 'bad.test' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // a.test comes first in the batch and would be accepted alone. That it is missing below shows
    // that the whole batch is one transaction.
    EXPECT_FALSE(data.icons.store({{"a.test", "image/png", png("a")}, {"bad.test", "image/png", png("b")}}, true, 5));
    EXPECT_THAT(stored_hosts(), ElementsAre("h.test"));
    // Stored bytes whose type is unknown give no address.
    must(vault->db.execute(
        "INSERT INTO browser_favicons (host, mime, data, updated_at) VALUES ('x.test', 'image/png', ?1, 0)",
        {store::Blob{"<svg/>"}}));
    // The row claims `image/png` in its `mime` column, yet it is left out: the bytes must be a
    // known image, whatever the column says.
    EXPECT_FALSE(commands.call("browser_fav_icons").contains("x.test"));
}

}  // namespace
}  // namespace tavik::test
