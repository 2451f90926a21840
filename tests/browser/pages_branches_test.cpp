#include <gmock/gmock.h>

#include "browser/pages.h"
#include "browser_fixture.h"

namespace tavik::test {
namespace {

TEST(ProbeableHost, IsADottedNameOfPlainLabels) {
    for (const auto* host : {"shop.test", "a.b-c.example", "shop.test.", "127.0.0.1", "xn--fsq.test"}) {
        EXPECT_TRUE(browser::is_probeable_host(host)) << host;
    }
    const auto longest =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
    EXPECT_EQ(longest.size(), 253u);
    EXPECT_TRUE(browser::is_probeable_host(longest));
    for (const auto& host : std::vector<std::string>{"", ".", "localhost", "-shop.test", "shop-.test", "shop..test",
                                                     "sh_op.test", "[::1]", "shop.test..", longest + "e"}) {
        EXPECT_FALSE(browser::is_probeable_host(host)) << host;
    }
}

/// An environment whose fixed exit is `site`, which answers as every host, in TLS as `shop.test` alone.
class ExitFromThePagesSite : public BrowserTest {
protected:
    static void SetUpTestSuite() {
        site = new HttpServer;
        // The fixture's client reads the roots it trusts when it is made, after this.
        setenv("SSL_CERT_FILE", site->enable_tls("shop.test").c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("SSL_CERT_FILE");
        delete site;
        site = nullptr;
    }

    ExitFromThePagesSite() {
        // Loopback addresses go around the fixed exit: the generic probe and the time zone ask `exit_server`.
        site->on("GET", "/cdn-cgi/trace", Reply{.body = "ip=203.0.113.9\nloc=BR\n"});
        exit_server.on("GET", "/cdn-cgi/trace", Reply{.body = "ip=203.0.113.7\nloc=JP\n"});
        exit_server.on("GET", "/json", Reply::json(Json::object()));
        exit_server.on("GET", "/203.0.113.9/timezone", Reply{.body = "America/Sao_Paulo"});
        exit_server.on("GET", "/203.0.113.7/timezone", Reply{.body = "Asia/Tokyo"});
        add_env("auto", R"({"lang":"pt-BR"})");
        must(
            vault->db.execute("UPDATE browser_envs SET net_mode = 'custom', proxy_kind = 'http', "
                              "proxy_host = '127.0.0.1', proxy_port = ?1 WHERE id = 'auto'",
                              {int64_t{site->port()}}));
    }

    static inline HttpServer* site = nullptr;
};

TEST_F(ExitFromThePagesSite, TakesTheCountryThatThePagesOwnSiteSeesAndFallsBackToTheGenericProbe) {
    struct Case {
        std::string url;
        std::string country;
        std::string time_zone;
    };
    const std::vector<Case> cases = {
        {"https://shop.test/cart", "BR", "America/Sao_Paulo"},
        // No name to ask by, or a site without a trace: the generic probe.
        {"http://localhost/", "JP", "Asia/Tokyo"},
        {"https://other.test/", "JP", "Asia/Tokyo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        clock.advance(601s);
        const auto id = add_tab({.env = "auto"});
        must(browser.open_tab_webview(id, c.url));
        EXPECT_EQ(browser.environments().exit_country("auto"), c.country);
        EXPECT_EQ(pages.profiles.at("auto").time_zone, c.time_zone);
        browser.close_tab_webviews({id});
    }
}

using SlowExit = BrowserTest;

// Eight seconds of real time: a long run (tests/browser/CMakeLists.txt).
TEST_F(SlowExit, DISABLED_OpensThePageWithoutTheExitOnceTheProbeHasTakenEightSeconds) {
    exit_server.on("GET", "/cdn-cgi/trace", Reply::silence());
    exit_server.on("GET", "/json", Reply::silence());
    add_env("auto");
    const auto started = std::chrono::steady_clock::now();
    must(browser.open_tab_webview(add_tab({.env = "auto"}), "http://localhost/"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 14s) << "before the probe's own limit";
    exit_server.wait_for_hang_ups(2);
    EXPECT_EQ(browser.environments().exit_country("auto"), std::nullopt);
    EXPECT_EQ(pages.profiles.at("auto").time_zone, std::nullopt);
}

}  // namespace
}  // namespace tavik::test
