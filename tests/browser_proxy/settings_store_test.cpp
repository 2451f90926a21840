#include "browser_proxy/settings_store.h"
#include "browser_proxy/upstream.h"
#include "store/open_database.h"
#include "support/memory_keyring.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

std::string upstream_error(std::string_view text) {
    auto parsed = parse_upstream(text);
    EXPECT_FALSE(parsed) << text;
    return parsed ? "" : parsed.error().text;
}

TEST(Upstream, NeedsAnExplicitPortAndAKnownScheme) {
    EXPECT_FALSE(must(parse_upstream("  ")));
    auto typed = must(parse_upstream(" 127.0.0.1:7890 ")).value();
    EXPECT_EQ(typed.scheme(), "http");
    EXPECT_EQ(typed.port(), 7890);
    auto socks = must(parse_upstream("socks5h://u:p@proxy.example:1080")).value();
    EXPECT_EQ(socks.host(), "proxy.example");
    EXPECT_EQ(socks.password(), "p");

    EXPECT_EQ(upstream_error("socks5://proxy.example"),
              "上游代理地址请写明端口，如 127.0.0.1:7890（当前：socks5://proxy.example）");
    EXPECT_EQ(upstream_error("proxy.example:80"),
              "上游代理地址请写明端口，如 127.0.0.1:7890（当前：proxy.example:80）");
    EXPECT_EQ(upstream_error("ftp://proxy.example:21"), "不支持的上游代理协议「ftp」，请用 http:// 或 socks5://");
    EXPECT_THAT(upstream_error("http://[::1:7890"), testing::StartsWith("上游代理地址无效：http://[::1:7890（"));
}

TEST(Upstream, NoMessageShowsThePassword) {
    for (auto text :
         {"http://user:hunter2-secret@proxy.example", "user:hunter2-secret@[::1:80", "socks5://user:hunter2-secret@"}) {
        auto message = upstream_error(text);
        EXPECT_THAT(message, Not(HasSubstr("hunter2"))) << text;
        EXPECT_THAT(message, HasSubstr("user:")) << text;
    }
    EXPECT_EQ(hide_upstream_password("a:b@h:1/x@y"), "a:●●●●●●●●@h:1/x@y");
    EXPECT_EQ(hide_upstream_password("http://h:1/a:b@c"), "http://h:1/a:b@c");
}

BrowserProxySettings with_rules(std::vector<ProxyRule> rules, std::string server = "") {
    return {BrowserProxyMode::Rules, std::move(server), ProxyAction::Proxy, std::move(rules)};
}

TEST(ProxySettings, ASaveTrimsAndRefusesAnyBrokenRuleByItsPosition) {
    auto prepared = must(prepare_proxy_settings(with_rules(
        {{"  *.b.c ", ProxyAction::Proxy, true, "  "}, {"d.e", ProxyAction::Direct, false, " kept "}}, " h:1 ")));
    EXPECT_EQ(prepared.record.server, "h:1");
    EXPECT_THAT(prepared.record.rules, ElementsAre(ProxyRule{"*.b.c", ProxyAction::Proxy, true, std::nullopt},
                                                   ProxyRule{"d.e", ProxyAction::Direct, false, "kept"}));
    ASSERT_EQ(prepared.rules.size(), 1u);
    EXPECT_EQ(prepared.rules[0].condition, "*.b.c");
    EXPECT_EQ(prepared.upstream->port(), 1);

    auto refused = prepare_proxy_settings(
        with_rules({{"*.b.c", ProxyAction::Proxy}, {" time: 25 ", ProxyAction::Direct, false, std::nullopt}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(refused.error().text, "第 2 条规则「time: 25」：时间条件请写成「起~止」小时（0~23），如 9~18");
    EXPECT_FALSE(prepare_proxy_settings(with_rules({}, "socks4://h:1")));
}

TEST(ProxySettings, StartUpLeavesOutWhatDoesNotCompile) {
    auto compiled = compile_proxy_settings(with_rules(
        {{"time: 25", ProxyAction::Proxy}, {"*.b.c", ProxyAction::Direct}, {"d.e", ProxyAction::Proxy, false}},
        "socks5://nowhere"));
    EXPECT_FALSE(compiled.upstream);
    ASSERT_EQ(compiled.rules.size(), 1u);
    EXPECT_EQ(compiled.rules[0].condition, "*.b.c");
    EXPECT_EQ(compiled.record.rules.size(), 3u);
}

class StoredProxySettings : public testing::Test {
protected:
    TempHome home;
    MemoryKeyring keyring;
    std::unique_ptr<store::Database> db = must(store::open_database(home.path(), keyring));
    store::Settings settings{*db};
    ProxySettingsStore stored{settings};
};

TEST_F(StoredProxySettings, ReadBackWhatWasSavedInOrder) {
    EXPECT_EQ(stored.load(), BrowserProxySettings{});
    EXPECT_EQ(stored.load().mode, BrowserProxyMode::System);
    auto saved =
        with_rules({{"b", ProxyAction::Proxy, true, "n"}, {"a", ProxyAction::Direct, false, std::nullopt}}, "h:1");
    must(stored.save(saved));
    EXPECT_EQ(stored.load(), saved);
    EXPECT_EQ(must(settings.get(settings_key)).value(),
              R"({"mode":"rules","server":"h:1","default_action":"proxy","rules":[{"condition":"b","action":"proxy",)"
              R"("enabled":true,"note":"n"},{"condition":"a","action":"direct","enabled":false,"note":null}]})");
}

TEST_F(StoredProxySettings, FallBackToTheDefaultsOnWhatCannotBeDecoded) {
    for (auto text : {"not json", R"({"server":"h:1","default_action":"direct"})", R"({"mode":"sideways"})"}) {
        must(settings.set(settings_key, text));
        EXPECT_EQ(stored.load(), BrowserProxySettings{}) << text;
    }
    must(settings.set(settings_key, R"({"mode":"global","default_action":"proxy"})"));
    EXPECT_EQ(stored.load(), (BrowserProxySettings{BrowserProxyMode::Global, "", ProxyAction::Proxy, {}}));
}

}  // namespace
}  // namespace tavik::test
