/*
 * Drives the browser proxy page through its Chinese labels, then reads the outcome back with
 * driver.call, so a check rests on the program's own answer as well as on the text shown. Two
 * local servers supply the rule list and the exit probes, which fixes the counts and addresses
 * expected. The steps of a test build on each other: in the first, the site looked up later is
 * decided by the rule saved at its start. The second takes imported rules through cancelling,
 * discarding and saving.
 */
#include "program/on_the_pages.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

/// A rule list to subscribe to and an exit to probe, both on loopback, made before the program that is told of them.
struct ProxyServices {
    ProxyServices() {
        // One rule and one exception, which the page must report as such after subscribing; the
        // bracketed header counts as neither.
        lists.on("GET", "/gfw.txt", Reply{.body = "[AutoProxy 0.2.9]\n||blocked.example\n@@||ok.blocked.example\n"});
        exit.on("GET", "/cdn-cgi/trace", Reply{.body = "ip=203.0.113.7\nloc=NL\ncolo=AMS\n"});
        exit.on("GET", "/json",
                Reply::json({{"ip", "203.0.113.7"}, {"city", "Amsterdam"}, {"org", "AS64500 Home Net"}}));
    }

    HttpServer lists;
    HttpServer exit;
};

// Bases are constructed in the order listed, so exit exists when its url() is read for the
// program's arguments; with the two swapped it would not.
class BrowserProxyPage : protected ProxyServices, public OnThePages {
protected:
    BrowserProxyPage()
        : OnThePages({}, {"--service", "exit-trace=" + exit.url(), "--service", "exit-ip-info=" + exit.url()}) {}
};

TEST_F(BrowserProxyPage, SetsTheRoutingAndShowsWhereASiteGoes) {
    act(R"(await click('浏览器代理'); await see('代理模式');
           (await until('mode', () => last('input[type=radio]', (it) => it.value === 'rules'))).click();
           await type('上游代理', '127.0.0.1:7890'); await click('加一条');
           await type('第 1 条规则的条件', '*.work.example'); await click('保存'); see('已保存'))");
    const auto settings = driver.call("browser_proxy_get_settings");
    EXPECT_EQ(settings["mode"], "rules");
    EXPECT_EQ(settings["server"], "127.0.0.1:7890");
    EXPECT_EQ(settings["rules"][0]["condition"], "*.work.example");
    EXPECT_EQ(settings["rules"][0]["action"], "proxy");

    EXPECT_THAT(act(R"(await pick('单个网站', 'tab'); await type('网页地址', 'https://a.work.example/');
                       await click('查看'); see('你的规则'))"),
                HasSubstr("*.work.example"));
    // Pressed for a.work.example but checked on b.work.example: the temporary choice reaches
    // beyond the exact host and outranks the saved rule.
    act(R"(await click('这次直连'); see('现在：直连'))");
    EXPECT_EQ(driver.call("browser_proxy_site_status", {{"url", "https://b.work.example/"}})["reason"], "temp");

    act(R"(await pick('订阅', 'tab'); await click('添加订阅'); await type('名称', 'GFW');)" +
        fmt::format("await type('网址', '{}');", lists.url("/gfw.txt")) +
        R"(await click('添加'); see('1 条规则、1 条例外'))");
    // No rule typed by hand covers this host, so the list's ||blocked.example decides and the
    // subscription is named.
    EXPECT_EQ(driver.call("browser_proxy_site_status", {{"url", "https://x.blocked.example/"}})["sub_name"], "GFW");

    // Both replies carry the same address; the text joined from loc and city shows that each was
    // used.
    EXPECT_THAT(act(R"(await pick('出口', 'tab'); await type('探测用的网页地址', 'https://ok.blocked.example/');
                       await click('探测'); see('203.0.113.7'))"),
                HasSubstr("NL · Amsterdam"));
    act(R"(await pick('连接', 'tab'); see('没有反复失败的网站'))");
}

// A switcher's profile that rejected its sites now sends them through the proxy: the review names it, and rules that
// were taken but not saved go only when the person says so.
TEST_F(BrowserProxyPage, ReviewsImportedRulesAndAsksBeforeTheyAreLeftUnsaved) {
    // Inside the raw string \n stays two characters, which the page's JavaScript turns into line
    // breaks. The catch-all line is not among the 2 rules counted.
    const auto import = R"(await click('从文本导入…');
        await type('规则文本', '[SwitchyOmega Conditions]\n@with result\n*.ads.example +reject\n*.lan.example +direct\n* +Work');
        await click('读取'); await see('读到 2 条规则'); )";
    EXPECT_THAT(act(std::string(R"(await click('浏览器代理'); await see('代理模式'); )") + import +
                    "await grown('the dialog shown');"
                    "see('这些情景模式的规则会走代理')"),
                HasSubstr("这些情景模式的规则会走代理：「reject」、「Work」"));
    shoot("browser-proxy-import-review");

    act(R"(await click('加到规则后面'); await gone('从文本导入规则'); await pick('订阅', 'tab');
           await see('放弃没有保存的修改？');
           await grown('the question shown'))");
    shoot("browser-proxy-leave-question");
    // Waiting for the first question to go keeps the next see from matching it instead of the one
    // that sharing raises.
    act(R"(await click('取消'); await gone('放弃没有保存的修改？'); await click('加密分享');
           await see('放弃没有保存的修改？'); await click('取消'); await gone('放弃没有保存的修改？'))");
    EXPECT_EQ(act(R"(await see('分流'); (await field('第 1 条规则的条件')).value)"), "*.ads.example");

    act(R"(await pick('订阅', 'tab'); await click('放弃'); await see('添加订阅'); await pick('分流', 'tab');
           await see('还没有规则'))");
    EXPECT_TRUE(driver.call("browser_proxy_get_settings")["rules"].empty());

    // Saved rules let the page go without a question: had one been asked, the tab would not have changed.
    act(std::string(import) + R"(await click('加到规则后面'); await click('保存'); await see('已保存');
           await pick('订阅', 'tab'); await see('添加订阅'))");
    EXPECT_EQ(driver.call("browser_proxy_get_settings")["rules"][0]["condition"], "*.ads.example");
}

}  // namespace
}  // namespace tavik::test
