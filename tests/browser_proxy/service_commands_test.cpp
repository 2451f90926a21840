#include "browser_proxy/browser_proxy.h"
#include "support/command_harness.h"
#include "support/http_server.h"
#include "support/raw_connection.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;

class BrowserProxyCommands : public testing::Test, public TestVault {
protected:
    BrowserProxyCommands() {
        proxy.start(scheduler);
        register_browser_proxy_commands(commands.table, proxy);
    }
    ~BrowserProxyCommands() override { pool.stop(); }

    net::AppProxy application;
    net::HttpClient http{application};
    net::Dialer dialer{application};
    TaskPool pool{"test-scheduler"};
    Scheduler scheduler{clock, pool};
    BrowserProxyService proxy{{vault->db,
                               vault->settings,
                               vault->encryption,
                               http,
                               dialer,
                               {"http://127.0.0.1:9", "http://127.0.0.1:9", "https://test.example/"},
                               clock,
                               [] { return std::optional<net::Url>(); }}};
    CommandHarness commands;
};

TEST_F(BrowserProxyCommands, ShowWhatTheListenersReached) {
    EXPECT_EQ(commands.call("browser_proxy_recent", {{"envId", "default"}}), Json::array());
    HttpServer server;
    server.on("GET", "/", Reply{.body = "hi"});
    RawConnection client(*proxy.local_proxies().ensure_local_proxy());
    client.send(fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", server.url("/")));
    EXPECT_TRUE(client.receive_all().ends_with("hi"));

    auto recent = commands.call("browser_proxy_recent", {{"envId", "default"}});
    ASSERT_EQ(recent.size(), 1U);
    EXPECT_EQ(recent[0], json(fmt::format(R"({{"host":"127.0.0.1","site":"127.0.0.1","route":"direct","fell_back":false,
        "failed":false,"mixed":false,"count":1,"last_at":{}}})",
                                          clock.unix_seconds())));
    commands.call("browser_proxy_clear_recent", {{"envId", "default"}});
    EXPECT_EQ(commands.call("browser_proxy_recent", {{"envId", "default"}}), Json::array());
    EXPECT_EQ(commands.call("browser_proxy_failures"), Json::array());
    EXPECT_EQ(commands.call("browser_proxy_dismiss_failure", {{"site", "nowhere"}}), nullptr);
    EXPECT_TRUE(commands.call("browser_proxy_overview")["running"]);
}

TEST_F(BrowserProxyCommands, KeepSubscriptionsAcrossARestart) {
    auto added =
        commands.call("browser_proxy_sub_add",
                      {{"input", {{"name", "list"}, {"url", "https://lists.example/gfw.txt"}, {"action", "proxy"}}}});
    EXPECT_EQ(added,
              json(fmt::format(R"({{"id":"{}","name":"list","url":"https://lists.example/gfw.txt","action":"proxy",
        "enabled":true,"auto_update":true,"last_updated":null,"last_attempt":null,"last_error":null,"rule_count":0,
        "exception_count":0}})",
                               std::string(added["id"]))));
    commands.call("browser_proxy_sub_update",
                  {{"id", added["id"]}, {"input", {{"name", "renamed"}, {"url", added["url"]}, {"action", "direct"}}}});
    BrowserProxyService again{{vault->db, vault->settings, vault->encryption, http, dialer, {}, clock, [] {
                                   return std::optional<net::Url>();
                               }}};
    again.start(scheduler);
    EXPECT_EQ(again.subscriptions().list().at(0).name, "renamed");
    EXPECT_EQ(commands.failure("browser_proxy_sub_remove", {{"id", "nope"}}), "NOT_FOUND: 未找到: 订阅 nope 不存在");
    EXPECT_EQ(commands.call("browser_proxy_sub_remove", {{"id", added["id"]}}), nullptr);
    EXPECT_EQ(commands.call("browser_proxy_sub_list"), Json::array());
}

TEST_F(BrowserProxyCommands, OpenAStoredEnvironmentOnItsOwnExit) {
    must(vault->db.execute(
        "INSERT INTO browser_envs (id, name, color, net_mode, created_at, updated_at) VALUES ('e', 'E', 'red', 'direct', 1, 1)"));
    auto port = must(proxy.open_environment("e"));
    EXPECT_EQ(must(proxy.open_environment("e")), port);
    EXPECT_EQ(proxy.router().env_entry("e")->kind, EnvRoutingEntry::Kind::Direct);
    EXPECT_EQ(proxy.open_environment("missing").error().text, "浏览环境 missing 不存在");
    auto status = commands.call("browser_exit_status", {{"envId", "default"}, {"url", ""}, {"refresh", false}});
    EXPECT_EQ(status["via"], "rules");
    EXPECT_EQ(status["fp_country"], nullptr);
}

}  // namespace
}  // namespace tavik::test
