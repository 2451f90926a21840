/*
 * Checks parsing, dumping and the lookup helpers on literal texts, comparing dumps and failure
 * messages character for character.
 */
#include "base/json.h"

#include "support/results.h"

namespace tavik::test {
namespace {

TEST(Json, KeepsOrderNumbersAndEscapes) {
    // The repeated z keeps its first place but takes its last value. Integers at both 64-bit ends
    // stay exact, -0 turns into a double to keep its sign, and 1e-999 sinks to 0.0, whereas 1e999
    // is an error.
    EXPECT_EQ(dump_json(json(R"( {"z":1, "a":[18446744073709551615,-9223372036854775808,1e2,-0,1e-999],
                                  "s":"\ud83d\ude00\/\u0000", "z":null} )")),
              R"({"z":null,"a":[18446744073709551615,-9223372036854775808,100.0,-0.0,0.0],"s":"😀/\u0000"})");
}

TEST(Json, RefusesMalformedTextWithItsPosition) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n\"a\": x}", "expected value at line 2 column 6"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"1 1", "trailing characters at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 5"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {std::string(1'000'000, '['), "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(failure_of(parse_json(text)), std::string("JSON 解析错误: ") + expected);
    }
}

TEST(Json, AccessorsNeverThrowOnTheWrongShape) {
    const auto value = json(R"({"big":18446744073709551615,"negative":-1,"list":["a",1,"b"]})");
    // This number is too large for a signed 64-bit integer, as -1 is too small for an unsigned
    // one: both give nothing instead of wrapping.
    EXPECT_FALSE(int_at(value, "big"));
    EXPECT_FALSE(uint_at(value, "negative"));
    EXPECT_FALSE(string_at(member(value, "list"), "a"));
    EXPECT_THAT(strings_at(value, "list"), testing::ElementsAre("a", "b"));
    EXPECT_EQ(dump_json(Json("a\xff")), "\"a\uFFFD\"");
}

}  // namespace
}  // namespace tavik::test
