#include <gmock/gmock.h>
#include <iostream>

#include "base/text.h"
#include "data_fixture.h"
#include "support/made_up_history.h"
#include "support/patience.h"
#include "support/places.h"
#include "support/thread_time.h"

// What the address bar is given on each key stroke, over a history large enough that a stroke finds its rows among the
// most visited, through the search index, or only by a walk of every visit. The answers are kept in a file beside
// this one: a change to how the rows are found must not change one of them.
namespace tavik::test {
namespace {

using namespace browsing_data;

constexpr int history_rows = 30'000;

/// The benchmark's kind of history; some addresses are visited in a second environment too.
void fill_history(store::Database& db, int64_t now) {
    must(db.transaction([&]() -> Status {
        for (int i = 0; i < history_rows; ++i) {
            const auto visit = made_up_visit(i, now);
            TRY(db.execute(
                "INSERT INTO browser_history (env_id, url, title, visit_count, last_visit) "
                "VALUES (?1, ?2, ?3, ?4, ?5)",
                {i % 11 == 0 ? "work" : "default", visit.url, visit.title, visit.visit_count, visit.last_visit}));
            if (i % 13 == 0) {
                TRY(
                    db.execute("INSERT INTO browser_history (env_id, url, title, visit_count, last_visit) "
                               "VALUES ('home', ?1, ?2, ?3, ?4)",
                               {visit.url, visit.title, visit.visit_count + 3, visit.last_visit - 40'000}));
            }
        }
        // Hosts that a slip of one or two letters comes near, a rare pair of letters at an address's end, and a host
        // that begins with a rare pair.
        TRY(db.execute(
            "INSERT INTO browser_history (env_id, url, title, visit_count, last_visit) VALUES "
            "('default', 'https://wiki4.io/', 'Wiki', 30, ?1), ('default', 'https://example.org/wk', '', "
            "2, ?2), ('default', 'http://shop15.org/', 'Shop', 9, ?3), ('work', 'https://www.qzap.example/a/', "
            "'', 1, ?4), ('default', 'https://qzap.example/a/b/', 'Q', 1, ?5)",
            {now - 5, now - 6, now - 7, now - 8, now - 9}));
        // A pair of letters as a whole title, at the end of a title and of an address in capitals, inside a title,
        // and before a character that isn't ASCII.
        TRY(
            db.execute("INSERT INTO browser_history (env_id, url, title, visit_count, last_visit) VALUES "
                       "('default', 'https://t1.example/', 'Zq', 2, ?1), ('default', 'https://t2.example/', "
                       "'Ends in ZQ', 1, ?2), ('home', 'https://t3.example/x', 'a zqb', 1, ?3), ('default', "
                       "'https://t4.example/?q=ZQ', '', 1, ?4), ('default', 'https://t5.example/', 'zq中文', 1, ?5)",
                       {now - 11, now - 12, now - 13, now - 14, now - 15}));
        return {};
    }));
}

/// Every prefix of what the benchmark types, and texts that take the other turns.
std::vector<std::string> strokes() {
    const std::vector<std::string> typed{"news12.com",   "mail7", "www.docs3",           "shpo15.org/x", "video page",
                                         "https://maps", "clo",   "forum300.net/forum/", "wkii4.io",     "bank"};
    std::vector<std::string> all;
    for (const auto& text : typed) {
        for (size_t length = 1; length <= text.size(); ++length) all.push_back(text.substr(0, length));
    }
    for (const auto* other : {"WK",
                              "  wk ",
                              "www.wk",
                              "https://wk",
                              "xq",
                              "wikii4.io",
                              "wkii4.io/x",
                              "examlpe.org",
                              "githbu.com",
                              "news.exmaple.com",
                              "qz",
                              "qzap.example/",
                              "Qzap.example/a/",
                              "zq",
                              "ZQ",
                              "page 1",
                              "%",
                              "_o",
                              "新闻",
                              "100%",
                              "wk/"}) {
        all.emplace_back(other);
    }
    return all;
}

std::string optional_text(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "null";
}

std::string answer_line(const std::string& stroke, const std::vector<HistoryEntry>& suggestions,
                        const AddressHint& hint) {
    std::vector<std::string> ids;
    for (const auto& entry : suggestions) ids.push_back(std::to_string(entry.id));
    return fmt::format("\"{}\": [{}] inline {} did_you_mean {}\n", stroke, join(ids, " "),
                       optional_text(hint.inline_completion), optional_text(hint.did_you_mean));
}

class AddressBar : public BrowsingDataTest {
protected:
    AddressBar() { fill_history(vault->db, clock.unix_seconds()); }

    const std::vector<std::string> open_hosts{"github.com", "example.org", "news.example.com"};
};

/// Run with TAVIK_UPDATE_SNAPSHOTS=1 only when the answers are meant to change, then review the diff.
TEST_F(AddressBar, GivesTheSameAnswersOnEveryStrokeAsBefore) {
    std::string answers;
    for (const auto& stroke : strokes()) {
        SCOPED_TRACE(stroke);
        const auto suggestions = must(data.history.suggest(stroke, std::nullopt));
        const auto hint = must(data.history.address_hint(stroke, open_hosts));
        const auto line = answer_line(stroke, suggestions, hint);
        answers += line;
    }
    const auto file = source_path("tests/browsing_data/address_bar_strokes.txt");
    if (environment_variable("TAVIK_UPDATE_SNAPSHOTS")) must(write_file_atomically(file, answers));
    EXPECT_EQ(read_file(file).value_or("(none)"), answers);
}

// The search index's parser takes time that grows with the square of the pieces asked: a mebibyte's pieces took
// minutes, the database held all the while. Where the history has rows, a text that long fails their LIKE test first.
TEST_F(BrowsingDataTest, AnEmptyHistoryAnswersAPastedMebibyteSoon) {
    std::string pasted;
    while (pasted.size() < (1U << 20)) pasted += "news12.com/";
    // In this thread's processor time, where the queries run: on a busy machine the time from start to end also holds
    // other programs' turns.
    const auto start = thread_milliseconds();
    const auto suggestions = must(data.history.suggest(pasted, std::nullopt));
    const auto hint = must(data.history.address_hint(pasted, {}));
    const std::chrono::duration<double, std::milli> taken(thread_milliseconds() - start);
    std::cout << fmt::format("a pasted mebibyte answered in {:.0f} ms of processor time\n", taken.count());
    EXPECT_LT(taken, patient(20s));
    EXPECT_THAT(suggestions, ::testing::IsEmpty());
    EXPECT_FALSE(hint.inline_completion || hint.did_you_mean);
}

}  // namespace
}  // namespace tavik::test
