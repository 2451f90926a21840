/*
 * Checks one-time codes at fixed times against published vectors, and checks that an error about a
 * refused secret doesn't contain the seed. Both tests read their secrets through one helper.
 */
#include "vault/totp.h"

#include "support/results.h"

namespace tavik::test {
namespace {

constexpr auto seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// A pattern without {} is used as it stands, since fmt ignores surplus arguments.
Result<vault::TotpGenerator> read(std::string_view pattern) {
    return vault::totp_from_secret(Secret(fmt::format(fmt::runtime(pattern), seed)));
}

TEST(Totp, MatchesTheVectorsOfRfc6238) {
    // Time 59 lies in step 59 / 30 = 1. A period of 0 has to count as 1 second, so that time 1 is
    // step 1 as well. Steam must ignore SHA512 and period=5, since 59 / 5 would give step 11.
    const std::tuple<const char*, int64_t, const char*> cases[] = {
        {" GEZD GNBV-GY3T QOJQ GEZD GNBV GY3T QOJQ ", 59, "287082"},
        {"OTPAUTH://totp/A%20B:me?secret={}&digits=8&issuer=A+B", 1111111109, "07081804"},
        {"otpauth://totp/me?secret={}GEZDGNBVGY3TQOJQGEZA&digits=8&algorithm=SHA256", 20000000000, "77737706"},
        {"otpauth://totp/me?secret={}&digits=10&period=0", 1, "1094287082"},
        // 1094287082 in Steam's alphabet, lowest place first.
        {"otpauth://totp/me?secret={}&algorithm=SHA512&period=5&issuer=steam", 59, "PV9M4"},
    };
    for (const auto& [text, time, code] : cases) EXPECT_EQ(must(read(text)).code_at(time).code, code) << text;
    // 60 starts a new step, so the full 30 seconds remain.
    EXPECT_EQ(must(read("{}")).code_at(60).remaining_secs, 30U);
}

TEST(Totp, RefusesBadSeedsWithoutQuotingThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"otpauth://totp/me?secret={}1", "Secret \"●●●●●●●●\" is not a valid"},
        {"otpauth://totp/me?secret={}&digits=99999999", "Could not parse \"99999999\""},
        {"otpauth://totp/A:me?secret={}&issuer=B", "a different issuer \"B\""},
        {"otpauth://hotp/me?secret={}", "HOTP"},
        {"{}=", "不是合法 base32"},
        {" - ", "totp_secret 为空"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_THAT(failure_of(read(text)),
                    testing::AllOf(testing::HasSubstr(expected), testing::Not(testing::HasSubstr(seed))));
    }
}

}  // namespace
}  // namespace tavik::test
