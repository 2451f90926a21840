#include "browser_proxy/service.h"
#include "store/open_database.h"
#include "support/command_harness.h"
#include "support/manual_clock.h"
#include "support/memory_keyring.h"
#include "support/places.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;

class ProxyCommands : public testing::Test {
protected:
    ProxyCommands() {
        proxy->start();
        register_proxy_settings_commands(commands.table, *proxy);
    }

    void save(std::string_view settings) {
        commands.call("browser_proxy_save_settings", {{"settings", json(settings)}});
    }

    Json set_site(std::string url, Json action, bool temporary) {
        return commands.call("browser_proxy_set_site", {{"url", url}, {"action", action}, {"temporary", temporary}});
    }

    Json rules() { return commands.call("browser_proxy_get_settings")["rules"]; }

    std::unique_ptr<BrowserProxy> restarted() {
        auto again = std::make_unique<BrowserProxy>(settings, clock, [this] { return system; });
        again->start();
        return again;
    }

    TempHome home;
    MemoryKeyring keyring;
    std::unique_ptr<store::Database> db = must(store::open_database(home.path(), keyring));
    store::Settings settings{*db};
    ManualClock clock;
    std::optional<net::Url> system;
    std::unique_ptr<BrowserProxy> proxy = std::make_unique<BrowserProxy>(settings, clock, [this] { return system; });
    CommandHarness commands;
};

TEST_F(ProxyCommands, SavedSettingsAreInForceAndReadBackAfterARestart) {
    EXPECT_EQ(commands.call("browser_proxy_get_settings"),
              json(R"({"mode":"system","server":"","default_action":"direct","rules":[]})"));
    save(R"({"mode":"rules","server":" 127.0.0.1:7890 ","default_action":"proxy",
             "rules":[{"condition":" *.b.c ","action":"direct","note":" "},{"condition":"d.e","action":"proxy","enabled":false}]})");
    const auto saved = json(R"({"mode":"rules","server":"127.0.0.1:7890","default_action":"proxy","rules":[
        {"condition":"*.b.c","action":"direct","enabled":true,"note":null},
        {"condition":"d.e","action":"proxy","enabled":false,"note":null}]})");
    EXPECT_EQ(commands.call("browser_proxy_get_settings"), saved);
    EXPECT_EQ(to_json(restarted()->settings_snapshot()), saved);

    commands.call("browser_proxy_set_mode", {{"mode", "global"}});
    EXPECT_EQ(restarted()->settings_snapshot().mode, BrowserProxyMode::Global);
}

TEST_F(ProxyCommands, ARefusedSaveChangesNothing) {
    save(R"({"mode":"rules","default_action":"direct","rules":[{"condition":"a.b","action":"proxy"}]})");
    EXPECT_EQ(commands.failure("browser_proxy_save_settings",
                               {{"settings", json(R"({"mode":"global","default_action":"direct",
                                   "rules":[{"condition":"a.b","action":"proxy"},
                                            {"condition":"time: 25","action":"proxy","enabled":false}]})")}}),
              "INVALID_INPUT: 第 2 条规则「time: 25」：时间条件请写成「起~止」小时（0~23），如 9~18");
    EXPECT_EQ(commands.call("browser_proxy_get_settings")["mode"], "rules");
    EXPECT_EQ(restarted()->settings_snapshot().mode, BrowserProxyMode::Rules);
}

TEST_F(ProxyCommands, ALastingChoicePinsTheSiteAtTheTop) {
    save(R"({"mode":"rules","server":"127.0.0.1:7890","default_action":"direct",
             "rules":[{"condition":"x.y","action":"direct"},{"condition":"  *.b.c ","action":"direct"}]})");
    auto status = set_site("https://a.b.c/page", "proxy", false);
    EXPECT_EQ(status, json(R"({"site":"b.c","host":"a.b.c","mode":"rules","action":"proxy","route":"proxy",
        "reason":"rule","rule":"*.b.c","sub_name":null,"temp":null,"pinned":"proxy","upstream":"127.0.0.1:7890"})"));
    set_site("https://www.b.c/", "proxy", false);
    EXPECT_EQ(rules(), json(R"([{"condition":"*.b.c","action":"proxy","enabled":true,"note":null},
                                 {"condition":"x.y","action":"direct","enabled":true,"note":null}])"));
    EXPECT_EQ(set_site("https://b.c/", nullptr, false)["pinned"], nullptr);
    EXPECT_EQ(rules(), json(R"([{"condition":"x.y","action":"direct","enabled":true,"note":null}])"));

    set_site("http://8.8.8.8/", "direct", false);
    EXPECT_EQ(rules()[0]["condition"], "8.8.8.8");
}

TEST_F(ProxyCommands, ATemporaryChoiceIsReportedWhereverItDecides) {
    save(R"({"mode":"direct","server":"127.0.0.1:7890","default_action":"direct"})");
    auto status = set_site("https://a.b.c/", "proxy", true);
    EXPECT_EQ(status["temp"], "proxy");
    EXPECT_EQ(status["reason"], "mode");
    EXPECT_EQ(status["route"], "direct");

    commands.call("browser_proxy_set_mode", {{"mode", "rules"}});
    EXPECT_EQ(commands.call("browser_proxy_site_status", {{"url", "https://x.b.c/"}})["reason"], "temp");
    EXPECT_EQ(set_site("https://a.b.c/", nullptr, true)["reason"], "default");
    EXPECT_TRUE(rules().empty());
}

TEST_F(ProxyCommands, LocalSitesTakeNoChoice) {
    for (auto url : {"http://intranet/", "https://192.168.1.1/", "http://[::1]:8080/"}) {
        EXPECT_EQ(commands.call("browser_proxy_site_status", {{"url", url}})["reason"], "local") << url;
        for (bool temporary : {true, false}) {
            EXPECT_EQ(commands.failure("browser_proxy_set_site",
                                       {{"url", url}, {"action", "proxy"}, {"temporary", temporary}}),
                      "INVALID_INPUT: 本机 / 内网地址始终直连，不需要设置");
        }
    }
    EXPECT_TRUE(rules().empty());
    EXPECT_EQ(commands.failure("browser_proxy_site_status", {{"url", "about:blank"}}),
              "INVALID_INPUT: 当前页没有主机名");
}

TEST_F(ProxyCommands, AWantedProxyWithoutUpstreamIsBlocked) {
    save(R"({"mode":"rules","default_action":"proxy"})");
    auto status = commands.call("browser_proxy_site_status", {{"url", "https://b.c/"}});
    EXPECT_EQ(status["action"], "proxy");
    EXPECT_EQ(status["route"], "direct");
    EXPECT_EQ(status["upstream"], nullptr);
}

TEST_F(ProxyCommands, TheOverviewNamesTheUpstreamInUseWithoutItsLogin) {
    save(R"({"mode":"system","server":"socks5://u:secret@h.example:1080","default_action":"direct",
             "rules":[{"condition":"a.b","action":"proxy"},{"condition":"c.d","action":"proxy","enabled":false}]})");
    EXPECT_EQ(commands.call("browser_proxy_overview"),
              json(R"({"mode":"system","running":false,"upstream":null,"upstream_source":"none","rule_count":1,
                       "sub_rule_count":0})"));
    commands.call("browser_proxy_set_mode", {{"mode", "rules"}});
    auto overview = commands.call("browser_proxy_overview");
    EXPECT_EQ(overview["upstream"], "socks5://h.example:1080");
    EXPECT_EQ(overview["upstream_source"], "custom");

    save(R"({"mode":"rules","server":"127.0.0.1:7890","default_action":"direct"})");
    proxy->router().set_shared_listener_port(7890);
    overview = commands.call("browser_proxy_overview");
    EXPECT_EQ(overview["running"], true);
    EXPECT_EQ(overview["upstream_source"], "none");
}

TEST_F(ProxyCommands, RulesTravelAsAConditionsText) {
    save(R"({"mode":"rules","default_action":"proxy","rules":[{"condition":"*.b.c","action":"direct","note":"n"}]})");
    auto text = commands.call("browser_proxy_export_rules");
    EXPECT_EQ(text, "[SwitchyOmega Conditions]\n@with result\n\n@note n\n*.b.c +direct\n\n* +proxy\n");
    auto parsed = commands.call("browser_proxy_parse_rules", {{"text", text}});
    EXPECT_EQ(parsed, json(R"({"rules":[{"condition":"*.b.c","action":"direct","enabled":true,"note":"n"}],
        "default_action":"proxy","skipped":[],"proxy_profiles":["proxy"],"upstream":null,"subscriptions":[],"warnings":[],
        "source":"omega-text"})"));
    EXPECT_EQ(rules().size(), 1u);
}

}  // namespace
}  // namespace tavik::test
