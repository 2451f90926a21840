/*
 * Pins down the text, encoding, number and time helpers by small inputs at their edges: broken
 * UTF-8, malformed encodings, overflow and impossible dates. Each test calls pure functions and
 * shares nothing with the others, except that the local zone test sets the time zone of its whole
 * process.
 */
#include "base/text.h"

#include "base/clock.h"
#include "base/encoding.h"
#include "base/numbers.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;

TEST(Text, TrimsAndFoldsBeyondAscii) {
    EXPECT_EQ(trim("\u3000\u00a0 密 码\t\u2003"), "密 码");
    // The byte A0 alone is no UTF-8, so it is not taken for the no-break space U+00A0 and stays.
    EXPECT_EQ(trim(" \xa0"), "\xa0");
    EXPECT_EQ(to_lower("ÄİB"), "äi̇b");
    EXPECT_THAT(split_whitespace(" a\u3000中 "), ElementsAre("a", "中"));
    EXPECT_THAT(split_lines("a\r\n\nb\n"), ElementsAre("a", "", "b"));
}

TEST(Text, NeverCutsACharInTwo) {
    // 中 and 文 take three bytes each. Six bytes would end inside 文, so four are returned; the last
    // five would begin inside 中, so three are.
    EXPECT_EQ(first_bytes("a中文", 6), "a中");
    EXPECT_EQ(last_bytes("a中文", 5), "文");
    EXPECT_EQ(last_chars("a中文", 2), "中文");
    // The limit counts the characters kept; the ellipsis comes on top of it.
    EXPECT_EQ(ellipsize("a中文", 2), "a中…");
    EXPECT_EQ(ellipsize("a中文", 3), "a中文");
    EXPECT_EQ(to_utf8_lossy("a\xe4\xb8z\xff"), "a\uFFFDz\uFFFD");
}

TEST(Text, MeasuresTheValidUtf8BeforeTheFirstFault) {
    // The literal after \xad is split because a hex escape would swallow the b. ED A0 80 encodes a
    // surrogate and C0 80 is an overlong NUL, so both are faults at their first byte, while a
    // plain NUL counts as text.
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"", 0},
        {"plain", 5},
        {"a\xe4\xb8\xad"
         "b",
         5},
        {"ab\xff", 2},
        {"ab\xe4\xb8", 2},
        {"\xed\xa0\x80x", 0},
        {"x\xc0\x80", 1},
        {std::string("a\0b", 3), 3},
    };
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(valid_utf8_length(bytes), valid) << bytes;
    // Past the first words of plain text, which are skipped whole.
    const std::string plain(19, 'p');
    EXPECT_EQ(valid_utf8_length(plain + "\xff"), 19u);
    // 19 + 3 + 19 bytes: the count goes on past a whole character after the plain text.
    EXPECT_EQ(valid_utf8_length(plain + "\xe4\xb8\xad" + plain), 41u);
    EXPECT_EQ(valid_utf8_length(plain + "\xe4\xb8" + plain), 19u);
}

TEST(Text, TellsNamesFromOtherText) {
    EXPECT_TRUE(made_of_alnum("v1.2-rc", ".-"));
    EXPECT_FALSE(made_of_alnum("", ".-"));
    EXPECT_FALSE(made_of_alnum("a b", ".-"));
    EXPECT_FALSE(made_of_alnum("dé", ""));
    EXPECT_TRUE(is_http_token("X-Api_Key~"));
    EXPECT_FALSE(is_http_token("X-Api:Key"));
    EXPECT_FALSE(is_http_token("X-Api\r\nKey"));
}

TEST(Encoding, Base64RoundTripsAndIsStrict) {
    for (const auto& [bytes, text] : {std::pair{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"\xfb\xff\xfe", "+//+"}}) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(must(base64_decode(text)), bytes);
    }
    // Zh== differs from Zg== only in bits that no byte uses, and a strict decoder wants those to
    // be zero. Missing padding, text after the padding and a newline fail too.
    for (const auto* text : {"Zg", "Zg=", "Zh==", "Z===", "Zg==Zg==", "Zm8=\n", "===="}) {
        EXPECT_FALSE(base64_decode(text)) << text;
    }
}

TEST(Encoding, PercentAndHex) {
    EXPECT_EQ(percent_encode("a b/中~", "/"), "a%20b/%E4%B8%AD~");
    // An escape that is malformed or cut short stays as it was written.
    EXPECT_EQ(percent_decode("%e4%B8%AD%zz%4"), "中%zz%4");
    EXPECT_EQ(hex_decode("00fF"), std::string("\0\xff", 2));
    EXPECT_FALSE(hex_decode("abc"));
}

TEST(Numbers, Saturate) {
    EXPECT_EQ(saturating_add(INT64_MAX, 1), INT64_MAX);
    EXPECT_EQ(saturating_sub(uint64_t{1}, 2), 0U);
    EXPECT_EQ(saturating_sub(int64_t{1}, INT64_MIN), INT64_MAX);
    EXPECT_EQ(saturating_mul(INT64_MIN, 86400), INT64_MIN);
    EXPECT_EQ(saturating_cast<int>(UINT64_MAX), INT_MAX);
}

TEST(Time, ReadsRfc3339) {
    // 08:30 at +08:00 is 00:30 UTC, as the next check shows, and the fraction of a second is
    // dropped.
    EXPECT_EQ(parse_rfc3339("2024-02-29T08:30:00.123+08:00"), 1709166600);
    EXPECT_EQ(format_utc(1709166600, "%FT%TZ"), "2024-02-29T00:30:00Z");
    for (const auto* text : {"2023-02-29T00:00:00Z", "2024-01-01T00:00:00", "2024-01-01T24:00:00Z", "2024-01-01"}) {
        EXPECT_FALSE(parse_rfc3339(text)) << text;
    }
    EXPECT_FALSE(format_utc(INT64_MAX, "%F"));
}

TEST(Time, ShowsTimesInTheLocalZoneAndImpossibleOnesAsTheirNumber) {
    // Eight hours east of UTC, with no daylight saving; each test runs in a process of its own.
    setenv("TZ", "CST-8", 1);
    // Makes the C library take up the new zone, as not every conversion to local time rereads TZ
    // by itself.
    tzset();
    EXPECT_EQ(format_unix_time(0), "1970-01-01 08:00:00");
    EXPECT_EQ(format_unix_time(-1), "1970-01-01 07:59:59");
    EXPECT_EQ(format_unix_time(1'714'523'400), "2024-05-01 08:30:00");
    EXPECT_EQ(format_unix_time(INT64_MAX), "ts=9223372036854775807");
    EXPECT_EQ(format_unix_time(INT64_MIN), "ts=-9223372036854775808");
}

}  // namespace
}  // namespace tavik::test
