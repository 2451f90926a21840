#include <gmock/gmock.h>

#include "browser_fixture.h"

namespace tavik::test {
namespace {

using ::testing::ElementsAre;

class HistoryPruning : public BrowserTest {
protected:
    static constexpr int64_t now = 1'700'000'000;
    static constexpr int64_t day = 86'400;

    HistoryPruning() { clock.set_unix_seconds(now); }

    void add_visit(const std::string& env, const std::string& url, int64_t last_visit) {
        must(vault->db.execute(
            "INSERT INTO browser_history (env_id, url, title, visit_count, last_visit) VALUES (?1, ?2, '', 1, ?3)",
            {env, url, last_visit}));
    }

    std::vector<std::string> kept_urls() {
        return must(vault->db.query<std::string>("SELECT url FROM browser_history ORDER BY url"));
    }
};

TEST_F(HistoryPruning, DropsEveryEnvironmentsVisitsOlderThanNinetyDaysAndCountsThem) {
    add_visit("default", "https://a.test/", now - 90 * day - 1);
    add_visit("work", "https://b.test/", 0);
    add_visit("work", "https://c.test/", now - 90 * day);
    add_visit("default", "https://d.test/", now);

    EXPECT_EQ(must(browser.history().prune_expired()), 2u);
    EXPECT_THAT(kept_urls(), ElementsAre("https://c.test/", "https://d.test/"));
    EXPECT_EQ(must(browser.history().prune_expired()), 0u) << "nothing older is left";
}

TEST_F(HistoryPruning, ReportsAStoreThatCannotDelete) {
    must(vault->db.execute("DROP TABLE browser_history"));
    EXPECT_FALSE(browser.history().prune_expired());
}

}  // namespace
}  // namespace tavik::test
