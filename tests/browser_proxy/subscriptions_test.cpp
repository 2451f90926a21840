#include "browser_proxy/subscriptions.h"

#include "base/encoding.h"
#include "store/open_database.h"
#include "support/http_server.h"
#include "support/loopback_ports.h"
#include "support/manual_clock.h"
#include "support/memory_keyring.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;

constexpr std::string_view gfw_list = "[AutoProxy 0.2.9]\n||blocked.example\n@@||open.blocked.example\n";

class ProxySubscriptions : public testing::Test {
protected:
    ProxySubscriptions() {
        router.install_settings(compile_proxy_settings({.mode = BrowserProxyMode::Rules}));
        subscriptions->load();
    }

    SubscriptionInput input(std::string name, std::string path) { return {name, server.url(path), ProxyAction::Proxy}; }

    RouteDecision route(std::string_view host) { return router.route_request(connect_target(host, 443)); }

    void use_upstream(std::string server_text) {
        router.install_settings(compile_proxy_settings({.mode = BrowserProxyMode::Rules, .server = server_text}));
    }

    std::unique_ptr<Subscriptions> restarted() {
        auto again = std::make_unique<Subscriptions>(router, settings, http, clock);
        again->load();
        return again;
    }

    TempHome home;
    MemoryKeyring keyring;
    std::unique_ptr<store::Database> db = must(store::open_database(home.path(), keyring));
    store::Settings settings{*db};
    ManualClock clock;
    SystemProxyCache system_proxy{clock, [] { return std::optional<net::Url>(); }};
    ProxyRouter router{clock, system_proxy};
    net::AppProxy application;
    net::HttpClient http{application};
    HttpServer server;
    std::unique_ptr<Subscriptions> subscriptions = std::make_unique<Subscriptions>(router, settings, http, clock);
};

TEST_F(ProxySubscriptions, AreCheckedWhenAddedAndChanged) {
    struct Case {
        SubscriptionInput input;
        std::string_view message;
    };
    const Case refused[] = {
        {{" ", "http://a/"}, "请填写订阅名称"},
        {{std::string(61, 'n'), "http://a/"}, "订阅名称不能超过 60 个字"},
        {{"n", " "}, "请填写订阅网址"},
        {{"n", "http://a/" + std::string(2'000, 'p')}, "订阅网址太长"},
        {{"n", "ftp://a/list"}, "订阅网址需要是 http:// 或 https:// 开头的完整地址"},
    };
    for (const auto& [given, message] : refused) EXPECT_EQ(subscriptions->add(given).error().text, message);

    auto first = must(subscriptions->add({" first ", " HTTP://Lists.Example/a ", ProxyAction::Proxy}));
    EXPECT_EQ(first.name, "first");
    EXPECT_EQ(first.url, "http://lists.example/a");
    EXPECT_EQ(subscriptions->add({"again", "http://lists.example/a", ProxyAction::Direct}).error().text,
              "已经订阅过这个网址了");
    for (int i = 1; i < 20; ++i)
        must(subscriptions->add({"n", fmt::format("http://lists.example/{}", i), ProxyAction::Proxy}));
    EXPECT_EQ(subscriptions->add({"n", "http://lists.example/new", ProxyAction::Proxy}).error().text, "最多订阅 20 份");

    EXPECT_TRUE(subscriptions->update(first.id, {"renamed", first.url, ProxyAction::Direct}));
    EXPECT_EQ(subscriptions->update(first.id, {"n", "http://lists.example/1", ProxyAction::Direct}).error().text,
              "已经订阅过这个网址了");
    EXPECT_EQ(subscriptions->update("nope", {"n", "http://x.example/", ProxyAction::Direct}).error().text,
              "订阅 nope 不存在");
    EXPECT_EQ(subscriptions->remove("nope").error().text, "订阅 nope 不存在");
    must(subscriptions->remove(first.id));
    EXPECT_EQ(restarted()->list().size(), 19U);
}

TEST_F(ProxySubscriptions, ADownloadedListRoutesAndAFailedOneKeepsIt) {
    // Served in base64 with a break every 64 characters, as the common lists are.
    auto encoded = base64_encode(gfw_list);
    for (size_t at = 64; at < encoded.size(); at += 65) encoded.insert(at, "\n");
    server.script("GET", "/gfw.txt",
                  {Reply{.body = encoded}, Reply{.status = 500}, Reply{.body = "<html>log in</html>"}});
    auto added = must(subscriptions->add(input("GFW", "/gfw.txt")));

    auto refreshed = must(subscriptions->refresh(added.id, {}));
    EXPECT_EQ(refreshed.rule_count, 1U);
    EXPECT_EQ(refreshed.exception_count, 1U);
    EXPECT_EQ(refreshed.last_updated, clock.unix_seconds());
    EXPECT_EQ(route("a.blocked.example").sub_name, "GFW");
    EXPECT_EQ(route("a.blocked.example").kind, RouteKind::Blocked);  // Proxied, with no upstream to use.
    EXPECT_EQ(route("open.blocked.example").kind, RouteKind::Direct);
    EXPECT_EQ(must(settings.get(subscription_body_key(added.id))), std::string(gfw_list));

    clock.advance(10s);
    EXPECT_EQ(subscriptions->refresh(added.id, {}).error().text, "按通用出站设置下载失败：服务器返回 HTTP 500");
    EXPECT_EQ(subscriptions->refresh(added.id, {}).error().text,
              "返回的是网页或 JSON，不是规则列表：网址写错了，或者被登录页 / 拦截页挡住了");
    auto stored = restarted()->list().front();
    EXPECT_EQ(stored.last_error, "返回的是网页或 JSON，不是规则列表：网址写错了，或者被登录页 / 拦截页挡住了");
    EXPECT_EQ(stored.last_attempt, clock.unix_seconds());
    EXPECT_EQ(stored.last_updated, refreshed.last_updated);
    EXPECT_EQ(route("a.blocked.example").sub_name, "GFW");

    // A new address forgets the list; a new name alone doesn't.
    must(subscriptions->update(added.id, {"Renamed", added.url, ProxyAction::Proxy}));
    EXPECT_EQ(route("a.blocked.example").sub_name, "Renamed");
    auto moved = must(subscriptions->update(added.id, input("Renamed", "/other.txt")));
    EXPECT_EQ(moved.rule_count, 0U);
    EXPECT_FALSE(moved.last_updated);
    EXPECT_EQ(route("a.blocked.example").reason, RouteReason::Default);
    EXPECT_FALSE(must(settings.get(subscription_body_key(added.id))));
}

TEST_F(ProxySubscriptions, GoThroughTheBrowsersUpstreamFirst) {
    server.on("GET", "/gfw.txt", Reply{.body = std::string(gfw_list)});
    auto added = must(subscriptions->add(input("GFW", "/gfw.txt")));

    // An upstream that refuses: the general outbound path is tried next.
    const auto refusing = bind_on_loopback();
    use_upstream(fmt::format("127.0.0.1:{}", refusing.port));
    EXPECT_TRUE(subscriptions->refresh(added.id, {}));

    // Through an upstream that works, the list comes from it.
    HttpServer upstream;
    upstream.on("GET", "*", Reply{.body = "||via.upstream\n"});
    use_upstream(fmt::format("127.0.0.1:{}", upstream.port()));
    EXPECT_EQ(must(subscriptions->refresh(added.id, {})).rule_count, 1U);
    EXPECT_EQ(upstream.last_request().target, server.url("/gfw.txt"));

    use_upstream(fmt::format("127.0.0.1:{}", refusing.port));
    server.on("GET", "/gfw.txt", Reply{.status = 404});
    EXPECT_EQ(subscriptions->refresh(added.id, {}).error().text,
              "经代理下载失败：连不上服务器；按通用出站设置下载失败：服务器返回 HTTP 404");
}

TEST_F(ProxySubscriptions, TheUpdaterRefreshesOnlyWhatIsDue) {
    server.on("GET", "/*", Reply{.body = std::string(gfw_list)});
    auto tried = must(subscriptions->add(input("tried", "/tried")));
    auto fresh = must(subscriptions->add(input("fresh", "/fresh")));
    auto stale = must(subscriptions->add(input("stale", "/stale")));
    must(subscriptions->add({"off", server.url("/off"), ProxyAction::Proxy, false}));
    must(subscriptions->add({"manual", server.url("/manual"), ProxyAction::Proxy, true, false}));

    must(subscriptions->refresh(stale.id, {}));
    clock.advance(1s);
    must(subscriptions->refresh(fresh.id, {}));
    server.on("GET", "/tried", Reply{.status = 503});
    clock.advance(86'399s - 30min);
    EXPECT_FALSE(subscriptions->refresh(tried.id, {}));
    clock.advance(30min);
    server.on("GET", "/tried", Reply{.body = std::string(gfw_list)});

    const auto before = server.requests().size();
    subscriptions->refresh_due({});
    auto lines = server.request_lines();
    EXPECT_EQ(std::vector(lines.begin() + static_cast<long>(before), lines.end()),
              std::vector<std::string>{"GET /stale"});
}

}  // namespace
}  // namespace tavik::test
