#include "program/on_the_pages.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

/// The page with a rule list to subscribe to and an exit to probe, both on loopback.
class BrowserProxyPage : public testing::Test {
protected:
    BrowserProxyPage() {
        lists.on("GET", "/gfw.txt", Reply{.body = "[AutoProxy 0.2.9]\n||blocked.example\n@@||ok.blocked.example\n"});
        exit.on("GET", "/cdn-cgi/trace", Reply{.body = "ip=203.0.113.7\nloc=NL\ncolo=AMS\n"});
        exit.on("GET", "/json",
                Reply::json({{"ip", "203.0.113.7"}, {"city", "Amsterdam"}, {"org", "AS64500 Home Net"}}));
    }

    std::string act(std::string_view script) const {
        const auto answer = driver.request({{"eval", with_person_steps(script)}, {"window", "main"}});
        if (!answer) throw std::runtime_error(dump_json(answer.error()));
        return as_string(*answer).value_or("");
    }

    HttpServer lists;
    HttpServer exit;
    const TempHome home;
    const VirtualScreen screen{home};
    Driver driver{home,
                  {"--windows", "--service", "exit-trace=" + exit.url(), "--service", "exit-ip-info=" + exit.url()},
                  screen.environment()};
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
    act(R"(await click('这次直连'); see('现在：直连'))");
    EXPECT_EQ(driver.call("browser_proxy_site_status", {{"url", "https://b.work.example/"}})["reason"], "temp");

    act(R"(await pick('订阅', 'tab'); await click('添加订阅'); await type('名称', 'GFW');)" +
        fmt::format("await type('网址', '{}');", lists.url("/gfw.txt")) +
        R"(await click('添加'); see('1 条规则、1 条例外'))");
    EXPECT_EQ(driver.call("browser_proxy_site_status", {{"url", "https://x.blocked.example/"}})["sub_name"], "GFW");

    EXPECT_THAT(act(R"(await pick('出口', 'tab'); await type('探测用的网页地址', 'https://ok.blocked.example/');
                       await click('探测'); see('203.0.113.7'))"),
                HasSubstr("NL · Amsterdam"));
    act(R"(await pick('连接', 'tab'); see('没有反复失败的网站'))");
}

}  // namespace
}  // namespace tavik::test
