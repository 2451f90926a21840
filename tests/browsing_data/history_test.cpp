/*
 * Fills the history table by hand and checks the commands that read it: the paged list, the
 * deletions, the scored suggestions and the hints for the address bar. Rows are inserted by SQL
 * through `visit`, which lets a test choose visit counts, ages and environments that real browsing
 * would take days to build. Queries are plain text throughout, so wildcard characters and a NUL
 * must match literally or not at all. The list, suggestions and deletions by address reach across
 * environments.
 */
#include <gmock/gmock.h>

#include "data_fixture.h"

namespace tavik::test {
namespace {

using namespace browsing_data;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class HistoryReading : public BrowsingDataTest {
protected:
    void visit(const std::string& url, const std::string& title = "", int64_t visits = 1, int64_t ago_days = 0,
               const std::string& env = "default") {
        // Ages are given in whole days and counted back from the fixed clock. Rows with the same
        // age therefore share one `last_visit`, and their order rests on a tie-break.
        must(vault->db.execute(
            "INSERT INTO browser_history (env_id, url, title, visit_count, last_visit) VALUES (?1, ?2, ?3, ?4, ?5)",
            {env, url, title, visits, clock.unix_seconds() - ago_days * 86'400}));
    }
    std::vector<std::string> urls(const Json& entries) {
        std::vector<std::string> found;
        for (const auto& entry : entries) found.push_back(entry["url"]);
        return found;
    }
    // A braced list of strings passed as `extra` becomes a JSON array, even with a single string
    // in it.
    Json hint(const std::string& query, Json extra = Json::array()) {
        return commands.call("browser_address_hint", {{"query", query}, {"extraHosts", extra}});
    }
};

TEST_F(HistoryReading, ListsNewestFirstAndMatchesWildcardsLiterally) {
    // The ages run against the order of insertion, so sorting by id or by address would not give
    // the expected list.
    visit("https://a.test/100%", "percent", 1, 3);
    visit("https://b.test/x_y", "under", 1, 2);
    visit("https://c.test/xzy", "plain", 1, 1);
    visit("https://d.test/", "D", 1, 0, "work");
    // A query of blanks counts as none and lists everything, the row of the "work" environment
    // included.
    const auto all = commands.call("browser_history_list", {{"query", " "}, {"offset", 0}, {"limit", 10}});
    EXPECT_THAT(urls(all),
                ElementsAre("https://d.test/", "https://c.test/xzy", "https://b.test/x_y", "https://a.test/100%"));
    EXPECT_EQ(dump_json(all[0]), fmt::format(R"({{"id":4,"env_id":"work","url":"https://d.test/","title":"D",)"
                                             R"("visit_count":1,"last_visit":{}}})",
                                             clock.unix_seconds()));
    EXPECT_THAT(urls(commands.call("browser_history_list", {{"query", "x_y"}, {"offset", 0}, {"limit", 10}})),
                ElementsAre("https://b.test/x_y"));
    EXPECT_THAT(urls(commands.call("browser_history_list", {{"query", "0%"}, {"offset", 0}, {"limit", 10}})),
                ElementsAre("https://a.test/100%"));
    // The word stands in the title alone and in lower case, so the search covers titles and
    // ignores case.
    EXPECT_THAT(urls(commands.call("browser_history_list", {{"query", "PLAIN"}, {"offset", 0}, {"limit", 10}})),
                ElementsAre("https://c.test/xzy"));
    EXPECT_THAT(urls(commands.call("browser_history_list", {{"query", ""}, {"offset", 1}, {"limit", 2}})),
                ElementsAre("https://c.test/xzy", "https://b.test/x_y"));
    // A limit of 0 is raised to 1, unlike in the suggestions below, where 0 gives nothing.
    EXPECT_THAT(commands.call("browser_history_list", {{"query", ""}, {"offset", 0}, {"limit", 0}}), SizeIs(1));
}

TEST_F(HistoryReading, ListsAtMost500RowsAPage) {
    // One row more than a page may hold, so the cut at 500 can't be mistaken for the end of the
    // table.
    for (int i = 0; i < 501; ++i) visit(fmt::format("https://site{}.test/", i));
    EXPECT_THAT(commands.call("browser_history_list", {{"query", ""}, {"offset", 0}, {"limit", 10'000}}), SizeIs(500));
}

TEST_F(HistoryReading, DeletesByAddressInEveryEnvironmentByIdsAndAll) {
    visit("https://a.test/");
    visit("https://a.test/", "", 1, 0, "work");
    visit("https://b.test/");
    visit("https://c.test/");
    // Rows 1 and 2 hold this address in two environments, and both go.
    commands.call("browser_history_delete_url", {{"url", "https://a.test/"}});
    // All rows have the same visit time here, and the one inserted later comes first.
    EXPECT_THAT(urls(commands.call("browser_history_list", {{"query", ""}, {"offset", 0}, {"limit", 9}})),
                ElementsAre("https://c.test/", "https://b.test/"));
    // An empty list of ids deletes nothing and is no error; it must not be taken as "no
    // restriction".
    EXPECT_TRUE(commands.call("browser_history_delete", {{"ids", Json::array()}}).is_null());
    // Id 3 is b.test, the third row inserted. The unknown 999 is passed over and does not stop the
    // other.
    commands.call("browser_history_delete", {{"ids", {3, 999}}});
    EXPECT_THAT(urls(commands.call("browser_history_list", {{"query", ""}, {"offset", 0}, {"limit", 9}})),
                ElementsAre("https://c.test/"));
    commands.call("browser_history_clear");
    EXPECT_THAT(commands.call("browser_history_list", {{"query", ""}, {"offset", 0}, {"limit", 9}}), IsEmpty());
    // A fraction is no id, so the arguments are refused before the table is touched.
    EXPECT_EQ(commands.failure("browser_history_delete", {{"ids", {-1.5}}}).substr(0, 14), "invalid args `");
}

TEST(HistoryHostKeys, DropSchemeUserWwwPortPathAndTrailingDots) {
    EXPECT_EQ(history_host_key(" HTTPS://WWW.Example.COM:8443/a?b#c "), "example.com");
    // The same holds without a scheme: the part before "@" and the dot after the host are dropped.
    EXPECT_EQ(history_host_key("user@www.example.com./x"), "example.com");
    EXPECT_EQ(history_host_key(""), "");
    // A host needs a dot, may not start with one, and takes no underscore. "a.c" shows that a dot
    // alone is not enough.
    EXPECT_TRUE(host_like("ab.c"));
    EXPECT_FALSE(host_like("a.c"));
    EXPECT_FALSE(host_like("localhost"));
    EXPECT_FALSE(host_like(".ab.c"));
    EXPECT_FALSE(host_like("ab_c.d"));
}

TEST_F(HistoryReading, SuggestsOneEntryPerAddressByScore) {
    // One address is visited in two environments: once today, and 50 times a month ago. The 50
    // visits outweigh their age, so the older row scores higher.
    visit("https://docs.test/guide", "Guide", 1, 0);
    visit("https://docs.test/guide", "Guide", 50, 30, "work");
    visit("https://www.example.test/docs", "Read the docs", 1, 0);  // matches inside only: base score
    visit("https://other.test/", "docs title", 1, 0);               // title prefix: 1.5 times
    // The query is trimmed and matched without regard to case, and a limit of null counts as left
    // out.
    const auto found = commands.call("browser_history_suggest", {{"query", "  DOCS "}, {"limit", nullptr}});
    EXPECT_THAT(urls(found),
                ElementsAre("https://docs.test/guide", "https://other.test/", "https://www.example.test/docs"));
    // Of the two rows of one address, the better-scored one stands for it.
    EXPECT_EQ(found[0]["env_id"], "work");
    EXPECT_THAT(commands.call("browser_history_suggest", {{"query", "   "}}), IsEmpty());
    EXPECT_THAT(commands.call("browser_history_suggest", {{"query", "docs"}, {"limit", 0}}), IsEmpty());
    for (int i = 0; i < 30; ++i) visit(fmt::format("https://docs{}.test/", i));
    // Six is the number given when no limit is asked for; the next line shows that a larger
    // request stops at 20.
    EXPECT_THAT(commands.call("browser_history_suggest", {{"query", "docs"}}), SizeIs(6));
    EXPECT_THAT(commands.call("browser_history_suggest", {{"query", "docs"}, {"limit", 50}}), SizeIs(20));
}

TEST_F(HistoryReading, FindsRareTextsByTheirCurrentTitleAmongManyRows) {
    // With 5 visits each, the 300 common pages outscore the rare one, so a search that looked at
    // the best-scored rows alone would miss it.
    for (int i = 0; i < 300; ++i) visit(fmt::format("https://common{}.test/", i), "Common page", 5);
    visit("https://rare.test/", "Old name");
    // The title changes by SQL after the row was inserted, so the search has to follow updates:
    // the new title is found and the old one no longer is.
    must(vault->db.execute("UPDATE browser_history SET title = 'Quarterly report' WHERE url = 'https://rare.test/'"));
    EXPECT_THAT(urls(commands.call("browser_history_suggest", {{"query", "quarterly"}})),
                ElementsAre("https://rare.test/"));
    EXPECT_THAT(commands.call("browser_history_suggest", {{"query", "old name"}}), IsEmpty());
    // Wildcards typed are letters, in the index as in the test.
    EXPECT_THAT(commands.call("browser_history_suggest", {{"query", "c_mmon"}}), IsEmpty());
    // A NUL ends no query early: no address or title holds the text.
    EXPECT_THAT(commands.call("browser_history_suggest", {{"query", std::string("quar\0terly", 10)}}), IsEmpty());
    // The length of 10 is needed, since a string built from the literal alone would end at the NUL
    // after "quar". A cut query would find the "Quarterly report" title.
    EXPECT_EQ(hint(std::string("quar\0terly", 10))["inline"], nullptr);
    // A deleted row has to leave the search too, not just the table.
    commands.call("browser_history_delete_url", {{"url", "https://rare.test/"}});
    EXPECT_THAT(commands.call("browser_history_suggest", {{"query", "quarterly"}}), IsEmpty());
    // Common texts still give the best-scored ones.
    EXPECT_THAT(commands.call("browser_history_suggest", {{"query", "common"}, {"limit", 20}}), SizeIs(20));
}

TEST_F(HistoryReading, CompletesAKnownHostOrAWholeAddressAfterASlash) {
    visit("https://www.github.test/tavik/issues/", "", 5);
    visit("https://gitlab.test/", "", 1);
    EXPECT_EQ(dump_json(hint("git")), R"({"inline":"github.test","did_you_mean":null})");
    // The slash switches to whole addresses, where the "/" at the end of the visited one is left
    // off.
    EXPECT_EQ(hint("github.test/t")["inline"], "github.test/tavik/issues");
    // One letter more rules out github.test, so the less visited host is offered.
    EXPECT_EQ(hint("gitl")["inline"], "gitlab.test");
    // Hosts the page knows of complete too, the shortest first.
    EXPECT_EQ(hint("exa", {"https://example.test.org/", "example.test"})["inline"], "example.test");
    // A blank inside, a letter outside ASCII and an empty text each give neither completion nor
    // correction.
    for (const auto* refused : {"git hub", "gït", ""}) {
        EXPECT_EQ(dump_json(hint(refused)), R"({"inline":null,"did_you_mean":null})") << refused;
    }
}

TEST_F(HistoryReading, CorrectsAMistypedHostNearAVisitedOne) {
    visit("https://example.test/", "", 3);
    // This host is itself a misspelling that was visited once. The typed text below has to go to
    // the nearer host, example.test.
    visit("https://exmaple.tset/", "", 1);
    visit("https://news.test/", "", 1);
    // A swapped pair counts as one edit; the rest of the typed text stays.
    EXPECT_EQ(dump_json(hint("nwes.test/today?x")), R"({"inline":null,"did_you_mean":"news.test/today?x"})");
    // Two edits for hosts of seven characters or more.
    EXPECT_EQ(hint("exanple.tesx")["did_you_mean"], "example.test");
    // From "xnws.tst" to "news.test" one letter goes and two are added. The typed host has 8
    // characters, so two edits would be allowed, and the third is too many.
    EXPECT_TRUE(hint("xnws.tst")["did_you_mean"].is_null());  // three edits
    // Known hosts and their subdomains are not corrected; neither is what doesn't look like a host.
    EXPECT_TRUE(hint("mail.news.test")["did_you_mean"].is_null());
    // Just one edit from news.test, but without a dot it could as well be a word to search for.
    EXPECT_TRUE(hint("newstest")["did_you_mean"].is_null());
    EXPECT_TRUE(hint("n.t")["did_you_mean"].is_null());
    // No visit to hello.world is stored: hosts passed in by the page serve for corrections as well
    // as for completions.
    EXPECT_EQ(hint("helo.world", {"hello.world"})["did_you_mean"], "hello.world");
}

}  // namespace
}  // namespace tavik::test
