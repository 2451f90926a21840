#include <chrono>
#include <iostream>

#include "base/text.h"
#include "browser_proxy/autoproxy_list.h"
#include "support/patience.h"
#include "support/results.h"
#include "support/thread_time.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;

/// The line that matches a CONNECT to `host` on 443, or a plain request for `url` when one is given.
std::optional<std::string> hit(const AutoProxyList& list, std::string_view host, std::string url = "") {
    if (url.empty()) url = fmt::format("https://{}/", host);
    auto found = rule_set_match(list.rules, host, ascii_lower(url));
    if (!found) return std::nullopt;
    return list.rules.texts[*found];
}

TEST(AutoProxyLists, MatchEachFormAsWritten) {
    struct Case {
        std::string_view line;
        std::string_view host;
        std::string_view url;  // empty: a CONNECT to the host
        bool matches;
    };
    const Case cases[] = {
        {"||b.c", "b.c", "", true},
        {"||b.c", "x.b.c", "", true},
        {"||b.c", "xb.c", "", false},
        {"||b.c^", "x.b.c", "", true},
        {"||b.c/", "b.c", "", true},
        {"||B.C", "b.c", "", true},
        {"||*.b.c", "x.b.c", "", true},
        {"||*.b.c", "xb.c", "", false},
        {"|https://b.c", "b.c", "", true},
        {"|https://b.c", "b.c", "http://b.c/", false},
        {"|http://b.c/*.js", "b.c", "http://b.c/x/app.js", true},
        {"|http://b.c/*.js", "b.c", "http://a.c/app.js", false},
        {"example.com/path", "example.com", "http://example.com/path/x", true},
        {"example.com/path", "example.com", "", false},
        {"b.c^", "b.c", "http://b.c:8080/", true},
        {"b.c^", "b.c", "http://b.cd/", false},
        {"/^https?:\\/\\/[^/]+\\.b\\.c/", "x.b.c", "", true},
        {"/^https?:\\/\\/[^/]+\\.b\\.c/", "b.c", "", false},
        {"/AB+C/", "abbc.example", "", true},
        {"end.js|", "b.c", "http://b.c/end.js", true},
        {"end.js|", "b.c", "http://b.c/end.jsx", false},
    };
    for (const auto& c : cases) {
        auto list = parse_autoproxy_text(c.line);
        EXPECT_EQ(list.rule_count, 1u) << c.line;
        EXPECT_EQ(hit(list, c.host, std::string(c.url)).has_value(), c.matches) << c.line << " / " << c.host;
    }
}

TEST(AutoProxyLists, RefuseLinesThatCannotBeRules) {
    for (auto line : {"||ab", "|ab", "ab", "/.*/", "/^$/", "a b.c", "a<b.c", "a\"b.c",
                      "a\x7f"
                      "b.c",
                      "a\xc2\x85"
                      "b.c",
                      "a\u3000b.c", "/a(b/"}) {
        auto list = parse_autoproxy_text(line);
        EXPECT_EQ(list.rule_count, 0u) << line;
        EXPECT_EQ(list.skipped, 1u) << line;
    }
    auto long_line = parse_autoproxy_text("||" + std::string(max_autoproxy_line_bytes, 'a'));
    EXPECT_EQ(long_line.skipped, 1u);
    EXPECT_EQ(parse_autoproxy_text(" ||b.c ").rule_count, 1u);
}

TEST(AutoProxyLists, KeepExceptionsApartAndCommentsUncounted) {
    auto list =
        parse_autoproxy_text("\xEF\xBB\xBF[AutoProxy 0.2.9]\r\n! comment\r\n\r\n||b.c\r\n@@||x.b.c\r\n||b.c\r\n");
    EXPECT_EQ(list.rule_count, 2u);
    EXPECT_EQ(list.exception_count, 1u);
    EXPECT_EQ(list.skipped, 0u);
    auto exception = rule_set_match(list.exceptions, "x.b.c", "https://x.b.c/");
    ASSERT_TRUE(exception);
    EXPECT_EQ(list.exceptions.texts[*exception], "@@||x.b.c");
    // A repeated domain keeps its first line.
    EXPECT_EQ(rule_set_match(list.rules, "b.c", "https://b.c/"), 0u);
    EXPECT_EQ(parse_autoproxy_text("\xEF\xBB\xBF||b.c").rule_count, 1u);
}

TEST(AutoProxyLists, CompileAtMostTwoThousandExpressions) {
    std::string text;
    for (int i = 0; i <= 2000; ++i) text += fmt::format("||*.site{}.example\n", i);
    auto list = parse_autoproxy_text(text);
    EXPECT_EQ(list.rule_count, 2000u);
    EXPECT_EQ(list.skipped, 1u);
    EXPECT_FALSE(hit(list, "a.site2000.example"));
    EXPECT_TRUE(hit(list, "a.site1999.example"));
}

TEST(AutoProxyLists, TwoHundredThousandLinesParseAndMatchQuickly) {
    std::string text;
    for (int i = 0; i < 200'001; ++i) text += fmt::format("||host{}.example\n", i);
    const auto start = thread_milliseconds();
    auto list = parse_autoproxy_text(text);
    EXPECT_EQ(list.rule_count, max_autoproxy_lines);
    EXPECT_EQ(list.skipped, 1u);
    EXPECT_EQ(hit(list, "www.host199999.example"), "||host199999.example");
    EXPECT_FALSE(hit(list, "host200000.example"));
    for (int i = 0; i < 10'000; ++i) ASSERT_FALSE(hit(list, "a.b.c.nowhere.example"));
    // A bound on speed, which a sanitizer build stretches like its waits. In this thread's processor time, where the
    // parse and the matches run: on a busy machine the time from start to end also holds other programs' turns.
    const std::chrono::duration<double, std::milli> taken(thread_milliseconds() - start);
    std::cout << fmt::format("200,001 lines parsed and 10,002 hosts matched in {:.0f} ms of processor time\n",
                             taken.count());
    EXPECT_LT(taken, patient(10s));
}

}  // namespace
}  // namespace tavik::test
