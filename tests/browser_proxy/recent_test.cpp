#include "browser_proxy/recent.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;

TEST(RecentConnections, KeepThreeHundredHostsAndTellHowEachWasReached) {
    ManualClock clock;
    RecentTable table(clock);
    for (int i = 0; i < 300; ++i) {
        table.record(fmt::format("h{}.example", i), RouteKind::Direct, ConnectionOutcome::Succeeded);
        clock.advance(1s);
    }
    table.record("h5.example", RouteKind::Upstream, ConnectionOutcome::Succeeded);
    EXPECT_EQ(table.list().size(), 300U);
    table.record("new.example", RouteKind::Blocked, ConnectionOutcome::Failed);
    auto list = table.list();
    ASSERT_EQ(list.size(), 300U);
    EXPECT_FALSE(std::ranges::any_of(list, [](const auto& entry) { return entry.host == "h0.example"; }));

    auto find = [&](std::string_view host) {
        return *std::ranges::find(list, host, [](const RecentConnection& entry) { return entry.host; });
    };
    EXPECT_EQ(find("new.example").route, "blocked");
    EXPECT_TRUE(find("new.example").failed);
    EXPECT_EQ(find("h5.example").route, "proxy");
    EXPECT_TRUE(find("h5.example").mixed);
    EXPECT_EQ(find("h5.example").count, 2U);

    table.record("h5.example", RouteKind::Direct, ConnectionOutcome::Succeeded);
    table.record("fell.example", RouteKind::UpstreamOrDirect, ConnectionOutcome::FellBack);
    list = table.list();
    EXPECT_TRUE(find("h5.example").mixed);
    EXPECT_EQ(find("fell.example").route, "direct");
    EXPECT_TRUE(find("fell.example").fell_back);
    EXPECT_EQ(list.front().host, "fell.example");  // Newest first, then by host.
}

TEST(DirectFailures, ListSitesThatFailRepeatedlyAndAreStillReachedDirectly) {
    ManualClock clock;
    SystemProxyCache system(clock, [] { return std::optional<net::Url>(); });
    ProxyRouter router(clock, system);
    DirectFailures failures(clock);

    failures.record(RouteKind::Direct, "a.example.com", "连不上");
    EXPECT_TRUE(failures.list(router).empty());
    clock.advance(600s);
    failures.record(RouteKind::Direct, "b.example.com", std::string(300, 'x'));
    auto listed = failures.list(router);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].site, "example.com");
    EXPECT_EQ(listed[0].host, "b.example.com");
    EXPECT_EQ(listed[0].count, 2U);
    EXPECT_EQ(listed[0].last_error.size(), 200U);

    // 601 s after the last one starts a new run.
    clock.advance(601s);
    failures.record(RouteKind::Direct, "a.example.com", "again");
    EXPECT_TRUE(failures.list(router).empty());
    failures.record(RouteKind::Direct, "a.example.com", "again");
    EXPECT_EQ(failures.list(router).size(), 1U);

    // A site that the rules now send through a proxy is not listed; one reached directly again is forgotten.
    router.install_settings(compile_proxy_settings(
        {.mode = BrowserProxyMode::Rules, .rules = {{.condition = "*.example.com", .action = ProxyAction::Proxy}}}));
    EXPECT_TRUE(failures.list(router).empty());
    router.install_settings(compile_proxy_settings({.mode = BrowserProxyMode::Rules}));
    EXPECT_EQ(failures.list(router).size(), 1U);
    failures.record(RouteKind::Direct, "c.example.com", std::nullopt);
    EXPECT_TRUE(failures.list(router).empty());

    // Older than half an hour: stored, but not listed.
    failures.record(RouteKind::Direct, "x.other.org", "1");
    failures.record(RouteKind::Direct, "x.other.org", "2");
    clock.advance(1801s);
    EXPECT_TRUE(failures.list(router).empty());

    // Proxied and local connections are not counted.
    failures.record(RouteKind::Upstream, "y.other.org", "1");
    failures.record(RouteKind::Upstream, "y.other.org", "2");
    failures.record(RouteKind::Direct, "intranet", "1");
    failures.record(RouteKind::Direct, "intranet", "2");
    EXPECT_TRUE(failures.list(router).empty());
}

}  // namespace
}  // namespace tavik::test
