// The logins of a page, picked out of a full vault: what the key beside the address bar asks at each page.

#include "base/clock.h"
#include "bench.h"
#include "browser/passwords/matching.h"
#include "store/migrations.h"
#include "support/results.h"
#include "vault/credentials.h"

namespace tavik::bench {
namespace {

// Goes in as the yardstick beside a goal of 1, so a median of 8 ms stands at 0.8 of the goal.
constexpr double goal_ms = 10;
// An odd count, so the median is a round that was really timed: the eleventh of 21 sorted times.
constexpr int rounds = 21;
/// Of every hundred stored logins, how many belong to the page's site.
constexpr int same_site_share = 1;

}  // namespace

std::vector<Figure> measure_passwords(const Sizes& sizes) {
    // Declared first and so destroyed last, after the database that lives in it.
    const TempHome home;
    const auto hex_key = Secret(std::string(64, 'a'));
    auto db = test::must(store::Database::open(home / "bench.db", hex_key));
    test::must(store::run_migrations(*db));
    const SystemClock clock;
    const vault::EncryptionService encryption({.key = Secret(std::string(32, 'k'))});
    vault::PasswordHistory history(*db, encryption, clock);
    vault::Credentials credentials(*db, encryption, history, clock);
    const auto key = encryption.vault_key();
    test::must(db->transaction([&]() -> Status {
        for (int index = 0; index < sizes.credentials; ++index) {
            // Picks indexes 0, 100, 200 and so on; every other login gets a host of its own.
            const bool same_site = index % 100 < same_site_share;
            const auto url = same_site ? fmt::format("https://login.shop.example/{}", index)
                                       : fmt::format("https://site{}.example.org/login", index);
            // The second address is on a host of its own even for the shop's logins, so these have
            // to match by their first one.
            const Json value{{"password", fmt::format("password-{}", index)},
                             {"url", url},
                             {"urls", Json::array({fmt::format("https://m.site{}.example.net/", index)})}};
            TRY(credentials.create(key, {.name = fmt::format("login_{:05}", index),
                                         .kind = vault::CredentialKind::GenericPassword,
                                         .value = Secret(dump_json(value)),
                                         .account = fmt::format("user{}@mail.example", index)}));
        }
        return {};
    }));
    // Reads the same database, once the transaction has filled it.
    const vault::CredentialRows rows(*db);
    std::vector<double> times;
    size_t found = 0;
    for (int round = 0; round < (sizes.smoke ? 1 : rounds); ++round) {
        const auto start = Clock::now();
        // The page is on www while the logins are stored under login, so an exact comparison of
        // hosts would find none of them.
        found = test::must(browser::credentials_for_page(rows, encryption, "https://www.shop.example/cart")).size();
        times.push_back(milliseconds_since(start));
    }
    // Rounds up because index 0 already belongs to the site: 250 logins hold matches at 0, 100 and
    // 200, and (250 + 99) / 100 gives 3. A fast answer with the wrong logins thus fails instead of
    // being reported.
    const auto expected = static_cast<size_t>((sizes.credentials + 99) / 100 * same_site_share);
    if (found != expected) throw std::runtime_error(fmt::format("{} logins matched, not {}", found, expected));
    return {{.what = fmt::format("The logins of a page among {} stored logins (median)", sizes.credentials),
             .unit = "ms",
             .tavik = median(times),
             .yardstick = goal_ms,
             .goal = 1,
             .note = "yardstick: the goal"}};
}

}  // namespace tavik::bench
