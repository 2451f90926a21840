#include "browser_proxy/exit_probe.h"

#include "support/http_server.h"
#include "support/loopback_ports.h"
#include "support/manual_clock.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;

TEST(ExitLocations, ReadTheTraceAndTheNetworkOperator) {
    EXPECT_FALSE(parse_cdn_trace("loc=US\n", 5));
    for (auto [loc, country] : {std::pair{"XX", ""}, {"T1", ""}, {"us", ""}, {"USA", ""}, {"DE", "DE"}}) {
        EXPECT_EQ(parse_cdn_trace(fmt::format("fl=1\nip= 1.2.3.4 \nloc={}\ncolo=FRA\n", loc), 5)->country, country);
    }

    struct Case {
        std::string_view org;
        std::string_view asn;
        std::string_view isp;
        bool datacenter;
    };
    const Case cases[] = {
        {"AS13335 Cloudflare, Inc.", "AS13335", "Cloudflare, Inc.", true},
        {"ASN Home Net", "", "ASN Home Net", false},
        {"AS Home Net", "", "AS Home Net", false},
        {"AS64512", "", "AS64512", false},
        {"AS64512 Big HOSTING Ltd", "AS64512", "Big HOSTING Ltd", true},
        {"AS64513 Home Broadband", "AS64513", "Home Broadband", false},
    };
    for (const auto& [org, asn, isp, datacenter] : cases) {
        SCOPED_TRACE(org);
        auto location = *parse_cdn_trace("ip=1.2.3.4\n", 1);
        add_ip_info(location, dump_json({{"ip", "1.2.3.4"}, {"city", " Berlin "}, {"org", org}}));
        EXPECT_EQ(location.asn, asn);
        EXPECT_EQ(location.isp, isp);
        EXPECT_EQ(location.city, "Berlin");
        EXPECT_EQ(location.datacenter, datacenter);
    }

    // About another address, or with a key given twice, the answer is not used.
    for (std::string_view answer : {R"({"ip":"5.6.7.8","city":"X"})", R"({"ip":"1.2.3.4","city":"X","city":"Y"})"}) {
        auto location = *parse_cdn_trace("ip=1.2.3.4\n", 1);
        add_ip_info(location, answer);
        EXPECT_EQ(location.city, "");
    }
}

class ExitProbes : public testing::Test {
protected:
    ExitProbes() {
        exit.on("GET", "/cdn-cgi/trace", Reply{.body = "ip=203.0.113.7\nloc=NL\ncolo=AMS\n"});
        exit.on("GET", "/json", Reply::json({{"ip", "203.0.113.7"}, {"city", "Amsterdam"}, {"org", "AS16509 Amazon"}}));
    }

    ManualClock clock;
    SystemProxyCache system_proxy{clock, [] { return std::optional<net::Url>(); }};
    ProxyRouter router{clock, system_proxy};
    net::AppProxy application;
    net::HttpClient http{application};
    HttpServer exit;
    ExitProbe probe{router, http, {exit.url(), exit.url(), "https://test.example/"}, clock};
};

TEST_F(ExitProbes, FindTheExitOnTheRouteAndRememberIt) {
    EXPECT_EQ(to_json(must(probe.probe_exit(std::nullopt, std::nullopt, false, {}))),
              json(R"({"via":"rules","location":null,"error":null,"upstream":null,"fell_back":false,"age_secs":0})"));
    EXPECT_TRUE(exit.requests().empty());

    auto direct = must(probe.probe_exit(std::nullopt, "https://page.example/", false, {}));
    EXPECT_EQ(direct.via, "direct");
    EXPECT_EQ(direct.location->ip, "203.0.113.7");
    EXPECT_EQ(direct.location->country, "NL");
    EXPECT_EQ(direct.location->city, "Amsterdam");
    EXPECT_TRUE(direct.location->datacenter);
    const auto requests = exit.requests();
    auto info_request = std::ranges::find(requests, "/json", &ReceivedRequest::path);
    EXPECT_EQ(info_request->header("accept"), "application/json");

    clock.advance(599s);
    EXPECT_EQ(must(probe.probe_exit(std::nullopt, "https://page.example/", false, {})).age_secs, 599U);
    EXPECT_EQ(exit.requests().size(), 2U);
    EXPECT_TRUE(probe.probe_exit(std::nullopt, "no address", false, {}).error().text.starts_with("URL 解析失败: "));

    // Through an environment's upstream, which answers for every host.
    HttpServer upstream;
    upstream.on("GET", "/cdn-cgi/trace", Reply{.body = "ip=198.51.100.9\nloc=SE\n"});
    const auto address = fmt::format("http://127.0.0.1:{}", upstream.port());
    router.set_env_upstream("away", {.kind = EnvRoutingEntry::Kind::Fixed, .upstream = must(net::Url::parse(address))});
    auto away = must(probe.probe_exit("away", std::nullopt, false, {}));
    EXPECT_EQ(away.via, "proxy");
    EXPECT_EQ(away.upstream, fmt::format("127.0.0.1:{}", upstream.port()));
    EXPECT_EQ(away.location->ip, "198.51.100.9");
    EXPECT_EQ(away.location->city, "");
}

TEST_F(ExitProbes, ReportAFailedUpstreamAndFallBackWhereTheEnvironmentMay) {
    const auto refusing = bind_on_loopback();
    const auto dead = fmt::format("http://user:secret-pass@127.0.0.1:{}", refusing.port);
    router.set_env_upstream("strict", {.kind = EnvRoutingEntry::Kind::Fixed, .upstream = must(net::Url::parse(dead))});
    router.set_env_upstream(
        "lenient",
        {.kind = EnvRoutingEntry::Kind::Fixed, .upstream = must(net::Url::parse(dead)), .on_fail = EnvOnFail::Direct});

    auto strict = must(probe.probe_exit("strict", std::nullopt, false, {}));
    EXPECT_EQ(strict.via, "proxy");
    EXPECT_EQ(strict.error, "连不上出口：代理没有运行、地址 / 端口不对，或账号密码被拒绝");
    EXPECT_EQ(strict.upstream, fmt::format("127.0.0.1:{}", must(net::Url::parse(dead)).port().value()));

    auto lenient = must(probe.probe_exit("lenient", std::nullopt, false, {}));
    EXPECT_EQ(lenient.via, "direct");
    EXPECT_TRUE(lenient.fell_back);
    EXPECT_FALSE(lenient.upstream);
    EXPECT_EQ(lenient.location->ip, "203.0.113.7");

    // Within 30 s the failure is remembered; the cache answers without traffic.
    clock.advance(29s);
    EXPECT_EQ(must(probe.probe_exit("strict", std::nullopt, false, {})).age_secs, 29U);
    auto cached = probe.probe_env_exits({"default", "strict", "lenient", "unknown"});
    ASSERT_EQ(cached.size(), 3U);
    EXPECT_EQ(cached[0].first, "strict");
    EXPECT_EQ(cached[1].second.via, "direct");
    EXPECT_EQ(cached[2].second.via, "blocked");
}

}  // namespace
}  // namespace tavik::test
