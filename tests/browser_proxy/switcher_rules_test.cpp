#include "browser_proxy/switcher_rules.h"
#include "base/encoding.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;

constexpr auto proxy = ProxyAction::Proxy;
constexpr auto direct = ProxyAction::Direct;

ProxyRule rule(std::string condition, ProxyAction action, bool enabled = true,
               std::optional<std::string> note = std::nullopt) {
    return {std::move(condition), action, enabled, std::move(note)};
}

std::string refusal(std::string_view text) {
    auto parsed = parse_switcher_rules(text);
    EXPECT_FALSE(parsed);
    return parsed ? "" : parsed.error().text;
}

TEST(SwitcherText, ReadsResultModeWithProfilesNotesAndTheDefault) {
    auto parsed =
        must(parse_switcher_rules("[SwitchyOmega Conditions]\n"
                                  "@with result\n"
                                  "; comment\n"
                                  "@note first\n"
                                  "no profile here\n"
                                  "*.b.c +Proxy A\n"
                                  "HostWildcard: *.d.e +DIRECT\n"
                                  "Disabled: *.f.g +Proxy A\n"
                                  "time: 25 +proxy\n"
                                  "x.y +\n"
                                  "!*.h.i\n"
                                  "* +other\n"));
    EXPECT_EQ(parsed.source, "omega-text");
    EXPECT_THAT(parsed.rules, ElementsAre(rule("*.b.c", proxy, true, "first"), rule("HostWildcard: *.d.e", direct),
                                          rule("*.f.g", proxy, false), rule("*.h.i", proxy)));
    EXPECT_EQ(parsed.default_action, proxy);
    // A line's profile counts before its condition is checked.
    EXPECT_THAT(parsed.proxy_profiles, ElementsAre("Proxy A", "proxy", "other"));
    ASSERT_EQ(parsed.skipped.size(), 3u);
    EXPECT_EQ(parsed.skipped[0].line, 5u);
    EXPECT_EQ(parsed.skipped[0].reason, "缺少「 +情景模式」（如 +proxy / +direct）");
    EXPECT_EQ(parsed.skipped[1].reason, "时间条件请写成「起~止」小时（0~23），如 9~18");
    EXPECT_EQ(parsed.skipped[2].text, "x.y +");
    EXPECT_EQ(parsed.skipped[2].reason, "情景模式名为空");
    EXPECT_EQ(parsed.upstream, std::nullopt);
}

TEST(SwitcherText, WithoutAnyPlusEveryLineIsAProxyRule) {
    auto parsed = must(parse_switcher_rules("*.b.c\r\n!*.d.e\r\n"));
    EXPECT_THAT(parsed.rules, ElementsAre(rule("*.b.c", proxy), rule("*.d.e", direct)));
    EXPECT_THAT(parsed.proxy_profiles, ElementsAre("proxy"));
    EXPECT_EQ(parsed.default_action, std::nullopt);
}

TEST(SwitcherText, AFinalCatchAllBecomesTheDefaultOnlyWhenEnabled) {
    EXPECT_EQ(must(parse_switcher_rules("a.b +proxy\n* +direct\n")).default_action, direct);
    EXPECT_EQ(must(parse_switcher_rules("a.b +proxy\ntrue: +proxy\n")).default_action, proxy);
    auto disabled = must(parse_switcher_rules("a.b +proxy\nDisabled: * +proxy\n"));
    EXPECT_EQ(disabled.default_action, std::nullopt);
    EXPECT_THAT(disabled.rules, ElementsAre(rule("a.b", proxy), rule("*", proxy, false)));
    // A "!" line of result mode takes the default, and as the last line is the default direct.
    auto defaulted = must(parse_switcher_rules("@with results\n!a.b\n* +proxy\n"));
    EXPECT_THAT(defaulted.rules, ElementsAre(rule("a.b", proxy)));
    EXPECT_EQ(must(parse_switcher_rules("@with results\na.b +proxy\n!*\n")).default_action, direct);
}

TEST(SwitcherText, RefusesRuleLists) {
    const std::string message =
        "这是 AutoProxy / GFWList 格式：几千条规则不适合一次性导入成可编辑的规则，请到「订阅」页添加它的网址";
    EXPECT_EQ(refusal("\xEF\xBB\xBF  [AutoProxy 0.2.9]\n||b.c\n"), message);
    EXPECT_EQ(refusal(base64_encode("[AutoProxy 0.2.9]\n||b.c\n")), message);
}

TEST(SwitcherText, ExportReadsBackToTheSameRules) {
    BrowserProxySettings settings{
        .default_action = direct,
        .rules = {rule("*.b.c", proxy, true, " the company's own mirrors "), rule("!odd", direct, false),
                  rule("#hash", proxy), rule("time: 9~18", direct, true, "")}};
    auto text = export_switcher_rules(settings);
    EXPECT_EQ(text,
              "[SwitchyOmega Conditions]\n@with result\n\n@note the company's own mirrors\n*.b.c +proxy\n"
              "Disabled: : !odd +direct\n"
              ": #hash +proxy\ntime: 9~18 +direct\n\n* +direct\n");
    auto parsed = must(parse_switcher_rules(text));
    EXPECT_THAT(parsed.skipped, IsEmpty());
    EXPECT_THAT(parsed.rules,
                ElementsAre(rule("*.b.c", proxy, true, "the company's own mirrors"), rule(": !odd", direct, false),
                            rule(": #hash", proxy), rule("time: 9~18", direct)));
    EXPECT_EQ(parsed.default_action, direct);
}

const char* const backup = R"({
  "schemaVersion": 3,
  "-startupProfileName": "auto",
  "+other": {"profileType": "SwitchProfile", "name": "other", "rules": []},
  "+auto": {"profileType": "SwitchProfile", "name": "auto", "defaultProfileName": "gfw", "rules": [
    {"condition": {"conditionType": "HostWildcardCondition", "pattern": "*.b.c"}, "profileName": "socks4 first"},
    {"condition": {"conditionType": "IpCondition", "ip": "10.0.0.0", "prefixLength": 8}, "profileName": "direct"},
    {"condition": {"conditionType": "TimeCondition", "startHour": 9}, "profileName": "direct"},
    {"condition": {"conditionType": "FalseCondition", "pattern": "*.d.e"}, "profileName": "fixed"},
    {"condition": {"conditionType": "UrlRegexCondition", "pattern": "a(b"}, "profileName": "fixed"},
    {"condition": {"conditionType": "KeywordCondition", "pattern": "k"}, "profileName": "pac"},
    {"condition": {"conditionType": "BypassCondition", "pattern": "<local>"}, "profileName": "pac"},
    {"condition": {"conditionType": "OddCondition"}, "profileName": "fixed"},
    {"profileName": "fixed"},
    {"condition": {"conditionType": "HostLevelsCondition", "minValue": 1, "maxValue": 2}, "profileName": ""}
  ]},
  "+socks4 first": {"profileType": "FixedProfile", "fallbackProxy": {"scheme": "socks4", "host": "h", "port": 1}},
  "+fixed": {"profileType": "FixedProfile", "proxyForHttps": {"scheme": "socks5", "host": "::1", "port": 1080},
             "auth": {"proxyForHttps": {"username": "u", "password": "p w"}}},
  "+pac": {"profileType": "PacProfile"},
  "+gfw": {"profileType": "AutoProxyRuleListProfile", "sourceUrl": " https://lists.example/gfw.txt ",
           "matchProfileName": "fixed", "defaultProfileName": "direct"}
})";

TEST(SwitcherBackup, ConvertsTheChosenSwitchProfile) {
    for (const auto& text : {std::string(backup), base64_encode(backup), base64url_encode(backup)}) {
        auto parsed = must(parse_switcher_rules(text));
        EXPECT_EQ(parsed.source, "omega-backup");
        EXPECT_THAT(parsed.rules,
                    ElementsAre(rule("*.b.c", proxy), rule("Ip: 10.0.0.0/8", direct), rule("*.d.e", proxy, false),
                                rule("Keyword: k", proxy), rule("Bypass: <local>", proxy)));
        EXPECT_THAT(parsed.skipped, ElementsAre(Field(&SkippedRuleLine::reason, "缺少 startHour / endHour"),
                                                Field(&SkippedRuleLine::reason, testing::StartsWith("正则无效：")),
                                                Field(&SkippedRuleLine::reason, "不认识的条件类型「OddCondition」"),
                                                Field(&SkippedRuleLine::reason, "缺少 condition"),
                                                Field(&SkippedRuleLine::reason, "情景模式名为空")));
        EXPECT_EQ(parsed.skipped[1].text, "UrlRegex: a(b");
        EXPECT_EQ(parsed.skipped[1].line, 5u);
        EXPECT_EQ(parsed.upstream, "socks5://u:p%20w@[::1]:1080");
        EXPECT_THAT(parsed.proxy_profiles, ElementsAre("socks4 first", "fixed", "pac"));
        EXPECT_THAT(parsed.subscriptions,
                    ElementsAre(testing::AllOf(Field(&SubscriptionDraft::url, "https://lists.example/gfw.txt"),
                                               Field(&SubscriptionDraft::action, proxy))));
        EXPECT_EQ(parsed.default_action, direct);
        EXPECT_THAT(
            parsed.warnings,
            ElementsAre(
                "备份的格式版本是 3，这里按版本 2 读取，个别内容可能对不上",
                "备份里有 2 个自动切换情景模式，只导入了「auto」；其余（other）没有导入",
                "情景模式「socks4 first」的代理服务器没能导入：代理类型 socks4 暂不支持（只支持 HTTP / SOCKS5）",
                "「pac」是PAC 脚本，这里没有对应概念，按「走代理」处理，请自行确认"));
    }
}

TEST(SwitcherBackup, RefusesWhatIsNoUsableBackup) {
    EXPECT_THAT(refusal("{not json"), testing::StartsWith("备份文件不是有效的 JSON："));
    EXPECT_THAT(refusal(R"({"+p": {"profileType": "FixedProfile"}})"), testing::StartsWith("备份里没有「自动切换」"));
    EXPECT_FALSE(decode_omega_backup_text(base64_encode("[1, 2, 3, 4, 5, 6, 7, 8, 9]")));
    EXPECT_FALSE(decode_omega_backup_text("eyJhIjoxfQ=="));  // shorter than 24 bytes
    EXPECT_FALSE(decode_omega_backup_text(base64_encode(backup) + "!"));
    EXPECT_TRUE(decode_omega_backup_text("\xEF\xBB\xBF " + base64_encode(backup).insert(64, "\n")));
}

}  // namespace
}  // namespace tavik::test
