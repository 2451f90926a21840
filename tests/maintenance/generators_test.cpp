#include <set>

#include "base/text.h"
#include "maintenance/generators/passwords.h"
#include "maintenance/generators/words.h"
#include "maintenance/password_strength.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace maintenance;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::MatchesRegex;

constexpr int draws = 200;

Result<Secret> password(std::string_view rules) {
    return generate_password(must(parse_record<GeneratePasswordInput>(rules)));
}

TEST(Passwords, HoldEveryClassAndNoLookAlikeByDefault) {
    std::set<std::string> seen;
    for (int i = 0; i < draws; ++i) {
        const auto text = must(password("{}")).expose();
        ASSERT_THAT(text, AllOf(MatchesRegex("[A-HJ-NP-Za-km-np-z2-9]{20}"), ContainsRegex("[A-Z]"),
                                ContainsRegex("[a-z]"), ContainsRegex("[2-9]")));
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), draws);
}

TEST(Passwords, KeepAllRulesAtOnce) {
    // The repair of equal neighbours is bounded and may give up; with four digits to spread it practically never does,
    // where three failed about once in 60,000 draws.
    for (int i = 0; i < draws; ++i) {
        const auto text = must(password(R"({"length": 16, "upper": false, "symbols": true, "symbol_set": "a#é% #",
            "min_digits": 6, "min_symbols": 4, "exclude_chars": "2345", "no_repeat": true, "letter_first": true})"))
                              .expose();
        ASSERT_THAT(text, AllOf(MatchesRegex("[a-z][a-z6-9#%]{15}"), ContainsRegex("([6-9].*){6}"),
                                ContainsRegex("([#%].*){4}")));
        ASSERT_EQ(std::ranges::adjacent_find(text), text.end()) << text;
    }
}

TEST(Passwords, GiveUpOnRepeatsThatCannotBeAvoided) {
    EXPECT_EQ(must(password(R"({"length": 4, "upper": false, "lower": false, "exclude_chars": "2345678",
                                "no_repeat": true})"))
                  .expose(),
              "9999");
}

TEST(Passwords, RefuseRulesThatCannotBeMet) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"length": 3})", "密码长度必须在 4-128 之间"},
        {R"({"length": 129})", "密码长度必须在 4-128 之间"},
        {R"({"exclude_chars": "23456789", "min_digits": 1})", "已要求的最少个数没有可用字符"},
        {R"({"upper": false, "lower": false, "exclude_chars": "23456789"})", "没有可用字符：请至少启用"},
        {R"({"upper": false, "lower": false, "letter_first": true})", "要求以字母开头时"},
        {R"({"upper": false, "exclude_chars": "abcdefghijkmnpqrstuvwxyz", "letter_first": true})", "要求以字母开头时"},
        {R"({"symbols": true, "min_digits": 10, "min_symbols": 10})", "之和（22）超过了密码长度（20）"},
        {R"({"min_digits": 18446744073709551615})", "超过了密码长度（20）"},
    };
    for (const auto& [rules, message] : cases) EXPECT_THAT(failure_of(password(rules)), HasSubstr(message)) << rules;
}

TEST(Passphrases, JoinWordsOfTheList) {
    for (int i = 0; i < draws; ++i) {
        ASSERT_THAT(must(generate_passphrase({.words = 3, .separator = " "})).expose(),
                    AllOf(MatchesRegex("([A-Z][a-z-]{2,8}[0-9]? ?){3}"), MatchesRegex("[^0-9]*[0-9][^0-9]*")));
    }
    EXPECT_THAT(must(generate_passphrase({.separator = "", .capitalize = false, .include_number = false})).expose(),
                MatchesRegex("[a-z-]{15,45}"));
    EXPECT_THAT(failure_of(generate_passphrase({.words = 11})), HasSubstr("单词数量必须在 3-10 之间"));
    for (const char* separator : {"\t", "\u0085", "123456789"}) {
        EXPECT_THAT(failure_of(generate_passphrase({.separator = separator})), HasSubstr("分隔符最多 8 个字符"));
    }
}

TEST(Usernames, FollowTheirKind) {
    using enum UsernameKind;
    const std::pair<GenerateUsernameInput, const char*> cases[] = {
        {{}, "([A-Z][a-z]+){2}[0-9]{2}"},
        {{Random}, "[a-z][a-z2-9]{9}"},
        {{PlusAlias, " me+old@mail.org ", " Shop!! "}, R"(me\+shop@mail\.org)"},
        {{PlusAlias, "me@mail.org", "-._"}, R"(me\+[a-z2-9]{6}@mail\.org)"},
        {{DomainAlias, "me@mine.dev", std::string(30, 'x')}, R"(x{24}\.[a-z2-9]{4}@mine\.dev)"},
        {{DomainAlias, "mine.dev"}, R"([a-z2-9]{8}@mine\.dev)"},
    };
    for (const auto& [input, pattern] : cases) EXPECT_THAT(must(generate_username(input)), MatchesRegex(pattern));

    for (const char* base : {"", "me@host", "@a.b", "a@b@c.d", "m e@a.b"}) {
        EXPECT_THAT(failure_of(generate_username({PlusAlias, base})), HasSubstr("请先填写有效的主邮箱")) << base;
    }
    for (const char* base : {"", "host", "a.b/c", "me@ a.b"}) {
        EXPECT_THAT(failure_of(generate_username({DomainAlias, base})), HasSubstr("请先填写你的域名")) << base;
    }
}

TEST(PasswordStrength, DrawsTheLineAtFortyBitsAndAtPatterns) {
    for (const char* weak : {"Woaini1314", "Password#9Zq", "aB3$xY!", "aBaBaBaBaBaBaBaBaBaBaBaBaBaB", "klmnopqrstuv",
                             "VUTSRQPONMLK", "qzmvkxrt", "8302946157830294"}) {
        EXPECT_TRUE(is_weak_password(weak)) << weak;
    }
    for (const char* strong : {"qzmvkxrtb", "83029461578302946", "Password#9Zq!", "春眠不觉晓处闻啼"}) {
        EXPECT_FALSE(is_weak_password(strong)) << strong;
    }
}

}  // namespace
}  // namespace tavik::test
