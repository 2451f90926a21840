/*
 * Exercises the records of recent connections, of their latest failures and of sites that keep
 * failing when reached directly. A manual clock replaces real time, so ages and gaps are exact.
 * Within a test the order of records and clock steps matters, because later expectations build on
 * what earlier steps left in the tables.
 */
#include "browser_proxy/recent.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/manual_clock.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;

TEST(RecentConnections, KeepThreeHundredHostsAndTellHowEachWasReached) {
    ManualClock clock;
    RecentTable table(clock);
    // Hosts are recorded at seconds 0 to 299, so h0 is the oldest once the table is full.
    for (int i = 0; i < 300; ++i) {
        table.record(fmt::format("h{}.example", i), RouteKind::Direct, ConnectionOutcome::Succeeded);
        clock.advance(1s);
    }
    // A repeated host adds to its entry, so the size stays at 300; the new host after it is what
    // pushes out h0.
    table.record("h5.example", RouteKind::Upstream, ConnectionOutcome::Succeeded);
    EXPECT_EQ(table.list().size(), 300U);
    table.record("new.example", RouteKind::Blocked, ConnectionOutcome::Failed);
    auto list = table.list();
    ASSERT_EQ(list.size(), 300U);
    EXPECT_FALSE(std::ranges::any_of(list, [](const auto& entry) { return entry.host == "h0.example"; }));

    // Captures list by reference, so it searches whichever snapshot was assigned last. It
    // dereferences the result unchecked, so the host must be present.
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
    // Once two routes have been seen, going back to the first does not clear the mark.
    EXPECT_TRUE(find("h5.example").mixed);
    EXPECT_EQ(find("fell.example").route, "direct");
    EXPECT_TRUE(find("fell.example").fell_back);
    // fell.example, h5.example and new.example were all last recorded at second 300, so the name
    // decides between them.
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
    // Exactly 600 s after the first failure still belongs to the same run. Two hosts of one site
    // count together: example.com reaches 2 and shows the later host, with its 300-character error
    // cut to 200.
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
    // The router is asked at listing time and the stored count is kept, which is why dropping the
    // rule brings the site back without a new failure.
    EXPECT_TRUE(failures.list(router).empty());
    router.install_settings(compile_proxy_settings({.mode = BrowserProxyMode::Rules}));
    EXPECT_EQ(failures.list(router).size(), 1U);
    // No error text means the connection worked. Success on one host clears the whole site, here
    // c.example.com for failures of a.example.com.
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

TEST(RecentConnections, SayWhyTheLatestConnectionToAHostFailedUntilOneWorks) {
    using Kind = net::StreamError::Kind;
    // Built with strerror so that the text equals what this C library reports. The first two cases
    // share route and kind, so only the text can tell "refused" from "unreachable".
    const std::string refused = fmt::format("连接 127.0.0.1:9 失败: {}", std::strerror(ECONNREFUSED));
    const struct {
        RouteKind route;
        net::StreamError error;
        std::string_view reason;
    } cases[] = {
        {RouteKind::Direct, {Kind::Connect, refused}, "refused"},
        {RouteKind::Direct, {Kind::Connect, "连接 10.0.0.1:80 失败: Network is unreachable"}, "unreachable"},
        {RouteKind::Direct, {Kind::Resolve, "解析不到 nowhere.test 的地址"}, "no_host"},
        {RouteKind::Direct, {Kind::Timeout, "直连超时"}, "timed_out"},
        {RouteKind::Upstream, {Kind::Connect, "连接上游代理 http://127.0.0.1:9 失败: " + refused}, "exit_refused"},
        {RouteKind::Upstream, {Kind::Proxy, "SOCKS5 代理连接目标失败：主机不可达"}, "exit_refused"},
        {RouteKind::Upstream, {Kind::Timeout, "连接上游代理超时"}, "exit_timed_out"},
        // The upstream failed, then the direct connection did: the direct one's failure is what is told.
        {RouteKind::UpstreamOrDirect, {Kind::Connect, refused}, "refused"},
        {RouteKind::Blocked, {Kind::Refused, "本环境的网络出口不可用，已阻止访问"}, "blocked"},
    };
    ManualClock clock;
    RecentTable table(clock);
    // The host stays the same, so each round after the first also shows that a newer failure
    // replaces the one before.
    for (const auto& [route, error, reason] : cases) {
        table.record("site.example", route, ConnectionOutcome::Failed, failure_of(route, error));
        const auto failure = table.latest_failure("site.example");
        ASSERT_TRUE(failure) << error.text;
        EXPECT_EQ(failure->reason, reason) << error.text;
        EXPECT_EQ(failure->text, error.text);
    }
    EXPECT_EQ(failure_of(RouteKind::Direct, {Kind::Connect, std::string(300, 'x')}).text.size(), 200U);

    // A site's own answer, even a 502, comes over a connection that worked.
    table.record("site.example", RouteKind::Direct, ConnectionOutcome::Succeeded);
    // Success clears the stored failure, and a host that was never recorded gives the same empty
    // answer.
    EXPECT_EQ(table.latest_failure("site.example"), std::nullopt);
    EXPECT_EQ(table.latest_failure("never.example"), std::nullopt);
}

}  // namespace
}  // namespace tavik::test
