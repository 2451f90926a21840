/*
 * Checks how the router picks a way out for a host: direct, through an upstream, or blocked. Most
 * tests share a fixture that installs settings and subscriptions, asks for a decision, and
 * controls both the clock and the system proxy that the router sees. Others cover environments
 * with entries of their own, the signals sent on changes, and the forms in which targets and sites
 * are judged. One test uses threads to show that a slow system proxy detection holds up neither
 * changes nor decisions that do not need it.
 */
#include "browser_proxy/router.h"

#include <future>

#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/patience.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;

net::Url url(std::string_view text) {
    return must(net::Url::parse(text));
}

// The order of the fields matters: the cache and the router are built from the clock and from each
// other, and the detection callback reads detections and system, so those come first.
class Routing : public testing::Test {
protected:
    /// Mode rules, with an upstream, and the rules given.
    void use(std::vector<ProxyRule> rules, ProxyAction otherwise = ProxyAction::Direct,
             BrowserProxyMode mode = BrowserProxyMode::Rules, std::string server = "127.0.0.1:7890") {
        // Replaces the settings as a whole, so a second call in a test drops the rules of the
        // first. Subscriptions and temporary choices are set by separate calls.
        router.install_settings(must(prepare_proxy_settings({mode, std::move(server), otherwise, std::move(rules)})));
    }

    void subscribe(std::string name, ProxyAction action, std::string_view text, bool enabled = true) {
        // Appends to a copy of the installed entries and installs the result, so lists stand in
        // the order of the calls.
        auto entries = router.subscriptions();
        entries.push_back({{.id = name, .name = name, .action = action, .enabled = enabled},
                           std::make_shared<const AutoProxyList>(parse_autoproxy_text(text))});
        router.install_subscriptions(std::move(entries));
    }

    RouteDecision to(std::string_view host) { return router.route_request(connect_target(host, 443)); }

    ManualClock clock;
    int detections = 0;
    std::optional<net::Url> system;
    // Read when a detection runs, so a test can change it midway; the router notices only once the
    // cached answer has expired.
    SystemProxyCache system_proxy{clock, [this] {
                                      ++detections;
                                      return system;
                                  }};
    ProxyRouter router{clock, system_proxy};
};

TEST_F(Routing, LocalHostsGoDirectInEveryModeAndEnvironment) {
    router.set_env_upstream("fixed", {EnvRoutingEntry::Kind::Fixed, url("http://up.example:1"), EnvOnFail::Block});
    // Under this entry a public host would go to the fixed upstream, so a direct result can only
    // come from the host being local.
    for (auto host : {"intranet", "10.1.2.3", "100.64.0.1", "172.31.0.1", "0.0.0.0", "fe80::1", "fc00::5", "::1",
                      "[::ffff:192.168.1.1]", "a.localhost", "LOCALHOST."}) {
        // Rules comes last on purpose: the public hosts checked after these loops rely on that
        // mode and on the "true:" rule still being installed.
        for (auto mode : {BrowserProxyMode::Global, BrowserProxyMode::Rules}) {
            use({{"true:", ProxyAction::Proxy}}, ProxyAction::Proxy, mode);
            auto decision = to(host);
            EXPECT_EQ(decision.kind, RouteKind::Direct) << host;
            EXPECT_EQ(decision.reason, RouteReason::Local) << host;
        }
        EXPECT_EQ(router.route_for_host("fixed", connect_target(host, 443)).kind, RouteKind::Direct) << host;
        // An environment without an entry is otherwise blocked, yet local hosts still go direct.
        EXPECT_EQ(router.route_for_host("unknown", connect_target(host, 443)).kind, RouteKind::Direct) << host;
    }
    // A public IPv6 literal has no dot, yet it is no intranet name.
    for (auto host : {"100.128.0.1", "::ffff:8.8.8.8", "2001:4860:4860::8888", "[2606:4700::1111]", "8.8.8.8"}) {
        EXPECT_EQ(to(host).reason, RouteReason::Rule) << host;
    }
}

TEST_F(Routing, TheFirstApplicableStepDecides) {
    // Steps are tried in this order: temporary choice, own rule, built-in service, subscription,
    // default action. The hosts below overlap on purpose, so that each shows one step winning over
    // a later one.
    use({{"*.b.c", ProxyAction::Proxy}, {"*.openai.com", ProxyAction::Direct}, {"*.d.e", ProxyAction::Direct}});
    subscribe("list", ProxyAction::Direct, "||chatgpt.com\n||d.e\n||f.g\n");
    router.set_temporary_choice("b.c", ProxyAction::Direct);

    // The rule for *.b.c says proxy, but the temporary choice for b.c also covers its subdomain
    // and comes first.
    auto temporary = to("www.b.c");
    EXPECT_EQ(temporary.kind, RouteKind::Direct);
    EXPECT_EQ(temporary.reason, RouteReason::Temp);

    // Both the rule and the list name d.e; the rule is reported, so it was asked before the
    // subscription.
    auto rule = to("x.d.e");
    EXPECT_EQ(rule.reason, RouteReason::Rule);
    EXPECT_EQ(rule.rule, "*.d.e");
    EXPECT_EQ(to("api.openai.com").reason, RouteReason::Rule);

    // The list would send this host direct, but the service step comes before it. Upper case and
    // the trailing dot do not prevent the match.
    auto service = to("CHATGPT.com.");
    EXPECT_EQ(service.kind, RouteKind::Upstream);
    EXPECT_EQ(service.reason, RouteReason::Service);
    EXPECT_EQ(service.upstream->host_and_port(), "127.0.0.1:7890");

    auto listed = to("www.f.g");
    EXPECT_EQ(listed.kind, RouteKind::Direct);
    EXPECT_EQ(listed.reason, RouteReason::Subscription);
    EXPECT_EQ(listed.rule, "||f.g");
    EXPECT_EQ(listed.sub_name, "list");

    EXPECT_EQ(to("h.i").reason, RouteReason::Default);
    // Passing no action removes the choice, and the rule beneath it applies again.
    router.set_temporary_choice("b.c", std::nullopt);
    EXPECT_EQ(to("www.b.c").reason, RouteReason::Rule);
}

TEST_F(Routing, ASubscriptionsExceptionsTakeTheOppositeAction) {
    use({}, ProxyAction::Direct);
    // Neither a disabled list nor one holding only a comment decides anything; the search goes on
    // to the next list.
    subscribe("off", ProxyAction::Proxy, "||everything.example", false);
    subscribe("empty", ProxyAction::Proxy, "! nothing");
    subscribe("proxied", ProxyAction::Proxy, "||b.c\n@@||direct.b.c\n");
    subscribe("direct", ProxyAction::Direct, "||d.e\n@@|https://x.d.e\n");

    EXPECT_EQ(to("everything.example").reason, RouteReason::Default);
    EXPECT_EQ(to("a.b.c").kind, RouteKind::Upstream);
    // The host matches both lines of the list. The exception wins and turns the list's proxy
    // action into direct, and the rule is reported with its @@ prefix.
    auto exception = to("direct.b.c");
    EXPECT_EQ(exception.kind, RouteKind::Direct);
    EXPECT_EQ(exception.rule, "@@||direct.b.c");
    EXPECT_EQ(exception.sub_name, "proxied");
    EXPECT_EQ(to("y.d.e").kind, RouteKind::Direct);
    // Here the list's action is direct, so its exception sends the host through the upstream.
    EXPECT_EQ(to("x.d.e").kind, RouteKind::Upstream);
}

TEST_F(Routing, AProxyWithoutAnUpstreamIsBlocked) {
    // With no server configured the system proxy is asked, and there is none yet. The host is
    // blocked instead of going direct, and proxied still tells that a proxy was wanted.
    use({}, ProxyAction::Proxy, BrowserProxyMode::Global, "");
    auto decision = to("b.c");
    EXPECT_EQ(decision.kind, RouteKind::Blocked);
    EXPECT_TRUE(decision.proxied);
    EXPECT_EQ(decision.reason, RouteReason::Mode);

    system = url("http://system.example:3128");
    // The empty answer from the first decision is cached for two seconds, so the new system proxy
    // shows only after this step.
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(to("b.c").upstream->host(), "system.example");

    use({}, ProxyAction::Proxy, BrowserProxyMode::Direct);
    EXPECT_EQ(to("b.c").kind, RouteKind::Direct);
}

TEST_F(Routing, AnUpstreamThatIsOurOwnListenerIsNoUpstream) {
    use({}, ProxyAction::Proxy, BrowserProxyMode::Rules, "127.0.0.1:7890");
    // The configured upstream is now the proxy's own port, and using it would make the proxy
    // connect to itself. With no system proxy either, the host is blocked.
    router.set_shared_listener_port(7890);
    EXPECT_EQ(to("b.c").kind, RouteKind::Blocked);
    router.set_shared_listener_port(std::nullopt);
    EXPECT_EQ(to("b.c").kind, RouteKind::Upstream);
}

TEST_F(Routing, TheSystemModeFollowsTheSystemProxyReadAtMostEveryTwoSeconds) {
    // The configured server plays no part in this mode: without a system proxy the host goes
    // direct, although a server and a proxy action are set.
    use({}, ProxyAction::Proxy, BrowserProxyMode::System, "configured.example:1");
    EXPECT_EQ(to("b.c").kind, RouteKind::Direct);
    system = url("http://system.example:3128");
    EXPECT_EQ(to("b.c").kind, RouteKind::Direct);
    EXPECT_EQ(detections, 1);
    // The first decision detected at 0 ms. At 1999 ms its answer still holds, and at 2000 ms the
    // next decision detects again, which makes two detections.
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(to("b.c").kind, RouteKind::Direct);
    clock.advance(std::chrono::milliseconds(1));
    auto decision = to("b.c");
    EXPECT_EQ(decision.kind, RouteKind::Upstream);
    EXPECT_EQ(decision.upstream->host(), "system.example");
    EXPECT_EQ(detections, 2);
}

TEST(RoutingLocks, AChangeAndOtherDecisionsGoOnWhileTheSystemProxyIsDetected) {
    ManualClock clock;
    std::promise<void> release;
    std::atomic<bool> entered = false;
    // Signals that it has started, then blocks until the test lets go. A shared future is used
    // because it can be waited on more than once, should a further detection run.
    SystemProxyCache system_proxy{clock, [&, released = release.get_future().share()] {
                                      entered = true;
                                      released.wait();
                                      return std::optional<net::Url>();
                                  }};
    ProxyRouter router{clock, system_proxy};
    const auto direct_to = [](std::string condition) {
        return ProxyRule{.condition = std::move(condition), .action = ProxyAction::Direct};
    };
    router.install_settings(
        must(prepare_proxy_settings({BrowserProxyMode::Rules, "", ProxyAction::Proxy, {direct_to("a.test")}})));

    // Both wait for the release, which comes first on every way out.
    std::future<RouteDecision> detecting;
    std::future<RouteReason> changing;
    // Locals are destroyed in reverse order, so this one releases the detection before the two
    // futures go. The destructor of a future from std::async waits for its thread, and without the
    // release a failed assertion would hang the test.
    struct LetGo {
        std::promise<void>& release;
        ~LetGo() { release.set_value(); }
    } const let_go{release};

    // Routed by the default action, through the system's proxy, whose detection hangs.
    detecting = std::async(std::launch::async, [&] { return router.route_request(connect_target("b.test", 443)); });
    // Without this wait the changes below could run before the detection starts and prove nothing.
    ASSERT_TRUE(eventually([&] { return entered.load(); }));

    // Runs on a thread of its own so that a blocked change shows up as a timeout. c.test matches a
    // direct rule and needs no system proxy, so its decision can finish as well.
    changing = std::async(std::launch::async, [&] {
        router.install_settings(must(prepare_proxy_settings(
            {BrowserProxyMode::Rules, "", ProxyAction::Proxy, {direct_to("a.test"), direct_to("c.test")}})));
        router.set_temporary_choice("d.test", ProxyAction::Direct);
        return router.route_request(connect_target("c.test", 443)).reason;
    });
    ASSERT_EQ(changing.wait_for(patient(10s)), std::future_status::ready) << "a change waited for the detection";
    EXPECT_EQ(changing.get(), RouteReason::Rule);
    // The detection is still hanging here, because the release comes only at the end of the scope.
    EXPECT_EQ(router.route_request(connect_target("d.test", 443)).reason, RouteReason::Temp);
}

TEST_F(Routing, EachEnvironmentLeavesByItsOwnEntry) {
    use({}, ProxyAction::Proxy);
    auto target = connect_target("b.c", 443);
    // An environment without an entry is blocked, even though the shared settings offer an
    // upstream.
    EXPECT_EQ(router.route_for_host("env", target).kind, RouteKind::Blocked);

    std::vector<std::string> changed;
    const auto listening = router.env_route_changed.connect([&](std::string id) { changed.push_back(id); });
    router.set_env_upstream("env", {EnvRoutingEntry::Kind::Rules});
    EXPECT_EQ(router.route_for_host("env", target).kind, RouteKind::Upstream);
    router.set_env_upstream("env", {EnvRoutingEntry::Kind::Direct});
    EXPECT_EQ(router.route_for_host("env", target).kind, RouteKind::Direct);
    router.set_env_upstream("env", {EnvRoutingEntry::Kind::Fixed, url("socks5://s.example:1080"), EnvOnFail::Direct});
    auto fixed = router.route_for_host("env", target);
    // The entry's on-fail setting shapes the decision: with Direct the fixed upstream may be given
    // up for a direct connection.
    EXPECT_EQ(fixed.kind, RouteKind::UpstreamOrDirect);
    EXPECT_EQ(fixed.upstream->host(), "s.example");
    router.remove_env_upstream("env");
    EXPECT_EQ(router.route_for_host("env", target).kind, RouteKind::Blocked);
    // Three settings and one removal make four announcements, each carrying the environment's id.
    EXPECT_THAT(changed, testing::ElementsAre("env", "env", "env", "env"));
}

TEST_F(Routing, EveryChangeOfRulesIsAnnounced) {
    int announced = 0;
    const auto listening = router.rules_changed.connect([&] { ++announced; });
    use({});
    subscribe("s", ProxyAction::Proxy, "||b.c");
    router.set_temporary_choice("b.c", ProxyAction::Proxy);
    // Settings, subscriptions and a temporary choice announce once each; more would mean a change
    // is signalled twice.
    EXPECT_EQ(announced, 3);
}

TEST(RouteTargets, AreJudgedAsTheProxySeesTheRequest) {
    // For https the proxy sees only the host and port of the CONNECT request, so the path is cut
    // to "/". The host is lowercased and loses its trailing dot.
    auto https = must(page_target("https://WWW.B.C./x"));
    EXPECT_EQ(https.scheme, "https");
    EXPECT_EQ(https.host, "www.b.c");
    EXPECT_EQ(https.url, "https://www.b.c/");
    EXPECT_EQ(https.port, 443);
    // Websocket schemes are judged as their HTTP counterparts, wss as https and ws with port 80. A
    // port other than the default stays in the URL.
    EXPECT_EQ(must(page_target("wss://b.c:8443/socket")).url, "https://b.c:8443/");
    EXPECT_EQ(must(page_target("ws://b.c/socket")).port, 80);
    EXPECT_EQ(must(page_target("http://[2001:db8::1]:8080/p?q")).host, "2001:db8::1");
    // A plain http request shows the proxy its full URL, so path and query are kept for rules to
    // match.
    EXPECT_EQ(must(page_target("http://b.c/p?q")).url, "http://b.c/p?q");
    // Brackets are dropped from the host field but needed in the URL, where they separate the
    // address from the port.
    EXPECT_EQ(connect_target("[2001:db8::1]", 8443).url, "https://[2001:db8::1]:8443/");
    EXPECT_EQ(page_target("about:blank").error().text, "当前页没有主机名");
    EXPECT_THAT(page_target("no url").error().text, testing::StartsWith("URL 解析失败: "));
}

TEST(SiteKeys, GroupByRegistrableSite) {
    // co.uk is a public suffix, so the site is one label longer: shop.co.uk. Addresses are kept
    // whole instead of being cut at a dot, and a bare suffix stands for itself.
    EXPECT_EQ(request_site_key("a.b.shop.co.uk"), "shop.co.uk");
    EXPECT_EQ(request_site_key("2001:db8::1"), "2001:db8::1");
    EXPECT_EQ(request_site_key("192.168.1.10"), "192.168.1.10");
    EXPECT_EQ(request_site_key("co.uk"), "co.uk");
}

}  // namespace
}  // namespace tavik::test
