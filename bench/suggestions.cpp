// What the address bar asks on each key stroke, suggestions and a completion or correction, with a history of
// 100,000 visits in the encrypted database.

#include "base/clock.h"
#include "base/random.h"
#include "bench.h"
#include "browsing_data/history_queries.h"
#include "store/migrations.h"
#include "support/made_up_history.h"

namespace tavik::bench {
namespace {

constexpr double median_goal_ms = 5;
constexpr double slowest_goal_ms = 20;

// Takes the result by value so that a move-only value, such as the database handle, can be moved
// out. For a Result without a value the last line compiles away.
template <class T>
T must_run(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().message());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Writes rows straight into the table, in one transaction. A single now for all of them gives the
// made-up visits a common reference time.
void fill_history(store::Database& db, int rows, int64_t now) {
    must_run(db.transaction([&]() -> Status {
        for (int i = 0; i < rows; ++i) {
            const auto visit = test::made_up_visit(i, now);
            TRY(
                db.execute("INSERT INTO browser_history (env_id, url, title, visit_count, last_visit) "
                           "VALUES ('default', ?1, ?2, ?3, ?4)",
                           {visit.url, visit.title, visit.visit_count, visit.last_visit}));
        }
        return {};
    }));
}

// Takes the value at index share times count, rounded down and kept within the list: of ten
// values, a share of 0.5 picks the sixth. There must be at least one value.
double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

}  // namespace

std::vector<Figure> measure_suggestions(const Sizes& sizes) {
    TempHome home;
    auto db = must_run(store::Database::open(home.path() / "app.db", Secret(std::string(64, 'a'))));
    // Creates the tables, so it has to precede the filling.
    must_run(store::run_migrations(*db));
    SystemClock clock;
    const int rows = sizes.smoke ? 1'000 : 100'000;
    fill_history(*db, rows, clock.unix_seconds());
    browsing_data::History history(*db, clock);

    // What people type: known hosts, a host with a slip, a path, words of titles.
    const std::vector<std::string> typed{"news12.com",   "mail7", "www.docs3",           "shpo15.org/x", "video page",
                                         "https://maps", "clo",   "forum300.net/forum/", "wkii4.io",     "bank"};
    // Handed to the hint at each stroke in addition to the stored history.
    const std::vector<std::string> open_hosts{"github.com", "example.org", "news.example.com"};
    std::vector<double> stroke_ms;
    for (int round = 0; round < (sizes.smoke ? 1 : 5); ++round) {
        for (const auto& text : typed) {
            // Each prefix stands for one key stroke, so mail7 gives five samples. Cutting by bytes
            // is fine here as the texts are plain ASCII.
            for (size_t length = 1; length <= text.size(); ++length) {
                const auto prefix = text.substr(0, length);
                const auto start = Clock::now();
                // Both queries fall into one sample, as one stroke causes both. Their answers are
                // dropped; a failed one throws.
                must_run(history.suggest(prefix, std::nullopt));
                must_run(history.address_hint(prefix, open_hosts));
                stroke_ms.push_back(milliseconds_since(start));
            }
        }
    }
    const auto middle = percentile(stroke_ms, 0.5);
    // The ten texts have 92 characters, so five rounds give 460 samples and this takes index 455,
    // with four slower ones above it. A smoke run has 92 and takes index 91, the slowest.
    const auto slowest = percentile(stroke_ms, 0.99);
    const auto note =
        fmt::format("{} key strokes over {} history rows, each a suggestion list and a hint", stroke_ms.size(), rows);
    return {{.what = "Address-bar suggestions and hint per key stroke, 100,000 history rows (median)",
             .unit = "ms",
             .tavik = middle,
             .yardstick = median_goal_ms,
             .goal = 1,
             .note = note + "; yardstick: the goal"},
            {.what = "The same, 99th percentile",
             .unit = "ms",
             .tavik = slowest,
             .yardstick = slowest_goal_ms,
             .goal = 1,
             .note = "yardstick: the goal"}};
}

}  // namespace tavik::bench
