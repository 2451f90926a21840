// A routing decision for a host that no rule names, against a large rule list and against none.

#include "base/clock.h"
#include "bench.h"
#include "browser_proxy/router.h"

namespace tavik::bench {
namespace {

// Odd, so the median is the fifth of nine sorted values and not an average.
constexpr int rounds = 9;

// The header goes first, then one domain rule a line: index 7 gives ||site7.example.
std::string domain_lines(int count) {
    std::string text = "[AutoProxy 0.2.9]\n";
    for (int i = 0; i < count; ++i) text += fmt::format("||site{}.example\n", i);
    return text;
}

/// Microseconds per decision, taken in turns with the other router so that the machine's other work weighs alike.
std::pair<double, double> time_decisions(browser_proxy::ProxyRouter& listed, browser_proxy::ProxyRouter& empty,
                                         int decisions) {
    // Ends in example.org, while the listed names end in siteN.example, so no rule can apply.
    const auto target = browser_proxy::connect_target("www.unlisted-news.example.org", 443);
    std::vector<double> listed_us;
    std::vector<double> empty_us;
    for (int round = 0; round < rounds; ++round) {
        // Pointers, because the loop copies the pairs and must still reach the callers' routers
        // and lists.
        for (auto [router, times] : {std::pair{&listed, &listed_us}, std::pair{&empty, &empty_us}}) {
            const auto start = Clock::now();
            for (int i = 0; i < decisions; ++i) {
                // Checked on every decision for both routers, which costs them alike and also uses
                // the result, so the call can't be dropped as dead work.
                if (router->route_request(target).reason != browser_proxy::RouteReason::Default) {
                    throw std::runtime_error("a rule matched the unlisted host");
                }
            }
            // Milliseconds for the batch become microseconds for one decision: 50 ms over 100,000
            // decisions is 0.5 µs. The number of decisions must be above 0.
            times->push_back(milliseconds_since(start) * 1000 / decisions);
        }
    }
    return {median(listed_us), median(empty_us)};
}

}  // namespace

std::vector<Figure> measure_routing(const Sizes& sizes) {
    using namespace browser_proxy;
    SystemClock clock;
    // Reports no system proxy, which keeps this machine's own setting out of the result.
    SystemProxyCache system_proxy(clock, [] { return std::optional<net::Url>(); });
    ProxyRouter listed(clock, system_proxy);
    ProxyRouter empty(clock, system_proxy);
    // Both routers get the same settings, so the list is the one difference between them.
    BrowserProxySettings settings{.mode = BrowserProxyMode::Rules};
    listed.install_settings(compile_proxy_settings(settings));
    empty.install_settings(compile_proxy_settings(settings));

    // Parsing is timed apart and goes into the note; the decisions don't include it.
    const auto parse_start = Clock::now();
    auto list = std::make_shared<const AutoProxyList>(parse_autoproxy_text(domain_lines(sizes.rule_list_lines)));
    const auto parse_ms = milliseconds_since(parse_start);
    // Must come before the timing, and goes to one router alone; the other stays without a list.
    listed.install_subscriptions({{{.id = "bench", .name = "bench"}, list}});

    auto [listed_us, empty_us] = time_decisions(listed, empty, sizes.route_decisions);
    return {{.what = fmt::format("A routing decision against a list of {} domain lines (median)", list->rule_count),
             .unit = "µs",
             .tavik = listed_us,
             .yardstick = empty_us,
             .goal = 2,
             .note = fmt::format("yardstick: the same decision with no list; the list parsed in {:.0f} ms", parse_ms)}};
}

}  // namespace tavik::bench
