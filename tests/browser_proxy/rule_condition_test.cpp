#include "browser_proxy/rule_condition.h"
#include "base/text.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;

RouteTarget connect_to(std::string host, uint16_t port = 443) {
    auto shown = contains(host, ':') ? "[" + host + "]" : host;
    auto url = port == 443 ? fmt::format("https://{}/", shown) : fmt::format("https://{}:{}/", shown, port);
    return {"https", normalize_host(host), url, port};
}

RouteTarget http_get(std::string host, std::string url) {
    return {"http", normalize_host(host), std::move(url), 80};
}

bool matches(std::string_view condition, const RouteTarget& target, LocalMoment now = {}) {
    return condition_matches(must(parse_rule_condition(condition)), target, now);
}

std::string refusal(std::string_view condition) {
    auto parsed = parse_rule_condition(condition);
    EXPECT_FALSE(parsed) << condition;
    if (parsed) return "";
    EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidInput);
    return parsed.error().text;
}

struct HostCase {
    std::string_view condition;
    std::string_view host;
    bool matches;
};

TEST(RuleConditions, MatchHostsAsTheirKindSays) {
    const HostCase cases[] = {
        {"*.b.c", "b.c", true},
        {"*.b.c", "a.b.c", true},
        {"*.b.c", "A.B.C", true},
        {"*.b.c", "xb.c", false},
        {"HostWildcardCondition: *.b.c", "a.b.c", true},
        {"HostWildcardCondition: *.b.c", "xb.c", false},
        {".b.c", "b.c", true},
        {".b.c", "a.b.c", true},
        {"**.b.c", "a.b.c", true},
        {"**.b.c", "b.c", false},
        {"b.c|*.d.e", "x.d.e", true},
        {"b.c|*.d.e", "b.c.f", false},
        {"a?c", "abc", true},
        {"host:b.c", "b.c", false},
        {"regex: ^a\\.", "a.b", true},
        {"regex: ^A\\.", "A.b", false},
        {"ip: 10.0.0.0/8", "10.9.8.7", true},
        {"ip: 10.0.0.0/8", "11.0.0.1", false},
        {"ip: 10.0.0.0/8", "ten.example", false},
        {"ip: [::1]", "::1", true},
        {"ip: [::1]", "::2", false},
        {"ip: 2001:db8::/32", "[2001:DB8::5]", true},
        {"ip: 0.0.0.0/0", "::1", false},
        {"hostlevels: 0~0", "intranet", true},
        {"hostlevels: 0~0", "a.b", false},
        {"hostlevels: 2", "a.b", true},
        {"hostlevels: 2~3", "a.b.c.d", false},
        {"true:", "anything.example", true},
        {"false: *", "anything.example", false},
        {"bypass: <LOCAL>", "intranet", true},
        {"bypass: <local>", "127.0.0.1", true},
        {"bypass: <local>", "::1", true},
        {"bypass: <local>", "a.b", false},
        {"bypass: .b.c", "a.b.c", true},
        {"bypass: 10.0.0.0/8", "10.1.1.1", true},
        {"bypass: 10.0.0.0/8", "a.b", false},
        {"bypass: 192.168.1.1", "192.168.1.1", true},
        {"bypass: 192.168.1.1", "192.168.1.10", false},
        // Hosts reach the condition without brackets.
        {"bypass: [2001:db8::1]", "2001:db8::1", true},
        {"bypass: [2001:db8::1]", "[2001:db8::1]", true},
        {"bypass: [2001:db8::1]", "2001:db8::2", false},
        {"bypass: *", "a.b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches(c.condition, connect_to(std::string(c.host))), c.matches) << c.condition << " / " << c.host;
    }
}

TEST(RuleConditions, MatchUrlsAndSchemes) {
    const auto plain = http_get("b.c", "http://b.c/path?q=Key");
    const auto tunnel = connect_to("b.c");
    const auto on_8080 = http_get("b.c", "http://b.c:8080/");
    const auto v6_port = http_get("2001:db8::1", "http://[2001:db8::1]:8080/");

    EXPECT_TRUE(matches("keyword: q=Key", plain));
    EXPECT_FALSE(matches("keyword: q=key", plain));
    EXPECT_FALSE(matches("keyword: b.c", tunnel));
    EXPECT_TRUE(matches("url: http://b.c/*", plain));
    EXPECT_TRUE(matches("url: HTTP://B.C/*", plain));
    EXPECT_FALSE(matches("url: http://b.c/*", tunnel));
    EXPECT_TRUE(matches("urlregex: ^https://", tunnel));
    EXPECT_FALSE(matches("urlregex: ^HTTPS://", tunnel));
    EXPECT_TRUE(matches("bypass: http://*", plain));
    EXPECT_FALSE(matches("bypass: http://*", tunnel));
    EXPECT_TRUE(matches("bypass: b.c:8080", on_8080));
    EXPECT_FALSE(matches("bypass: b.c:8080", plain));
    const auto sub_on_8080 = http_get("a.b.c", "http://a.b.c:8080/");
    EXPECT_TRUE(matches("bypass: http://*.b.c:8080", sub_on_8080));
    EXPECT_FALSE(matches("bypass: https://*.b.c:8080", sub_on_8080));
    EXPECT_TRUE(matches("bypass: [2001:db8::1]:8080", v6_port));
}

TEST(RuleConditions, TimeAndWeekdayRangesWrapAround) {
    const auto any = connect_to("b.c");
    struct Case {
        std::string_view condition;
        LocalMoment now;
        bool matches;
    };
    const Case cases[] = {
        {"time: 22~6", {23, 0}, true},   {"time: 22~6", {5, 0}, true},     {"time: 22~6", {12, 0}, false},
        {"time: 9", {9, 0}, true},       {"time: 9", {10, 0}, false},      {"weekday: 6~0", {12, 6}, true},
        {"weekday: 6~0", {12, 0}, true}, {"weekday: 6~0", {12, 1}, false}, {"weekday: 1~5", {0, 3}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches(c.condition, any, c.now), c.matches) << c.condition << " at " << c.now.hour;
    }
}

TEST(RuleConditions, RefuseWhatCannotCompileWithItsMessage) {
    EXPECT_EQ(refusal("colour: red"), "不认识的条件类型「colour」");
    EXPECT_EQ(refusal("Colour: red"), "不认识的条件类型「Colour」");
    EXPECT_EQ(refusal("regex:"), "条件为空");
    EXPECT_EQ(refusal("host: "), "条件为空");
    EXPECT_EQ(refusal("ip: 10.0.0.0/33"), "前缀长度无效：10.0.0.0/33");
    EXPECT_EQ(refusal("ip: ::/129"), "前缀长度无效：::/129");
    EXPECT_EQ(refusal("ip: 10.0.0/8"), "IP 地址无效：10.0.0/8");
    EXPECT_EQ(refusal("bypass: 10.0.0.0/x"), "前缀长度无效：10.0.0.0/x");
    EXPECT_EQ(refusal("time: 24~1"), "时间条件请写成「起~止」小时（0~23），如 9~18");
    EXPECT_EQ(refusal("time: 9~"), "时间条件请写成「起~止」小时（0~23），如 9~18");
    EXPECT_EQ(refusal("weekday: 7"), "星期条件请写成「起~止」（0=周日 … 6=周六），如 1~5");
    EXPECT_THAT(refusal("regex: a(b"), testing::StartsWith("正则无效："));
    EXPECT_TRUE(parse_rule_condition("true:"));
    EXPECT_TRUE(parse_rule_condition("disabled:"));
}

TEST(RuleConditions, SplitAtAKeywordOnlyBeforeTheFirstSpace) {
    auto parts = split_condition("  HostWildcardCondition:   *.b.c  ");
    EXPECT_EQ(parts.keyword, "hostwildcard");
    EXPECT_EQ(parts.value, "*.b.c");
    EXPECT_EQ(split_condition("host:b.c").keyword, "");
    EXPECT_EQ(split_condition("host:b.c").value, "host:b.c");
    EXPECT_EQ(split_condition("true:").keyword, "true");
    EXPECT_EQ(split_condition("a b: c").keyword, "");
}

TEST(RuleConditions, WildcardsBecomeAnchoredExpressions) {
    EXPECT_EQ(wildcard_to_regex("a*b?.c", false), "^a.*b.\\.c$");
    EXPECT_EQ(wildcard_to_regex("*abc*", true), "abc");
    EXPECT_EQ(wildcard_to_regex("abc*", true), "^abc");
    EXPECT_EQ(wildcard_to_regex("*abc", true), "abc$");
}

}  // namespace
}  // namespace tavik::test
