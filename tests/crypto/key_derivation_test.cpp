/*
 * Checks the Argon2id, PBKDF2 and HKDF functions against known outputs, then that parameters
 * outside Argon2's limits are refused.
 */
#include "crypto/key_derivation.h"

#include "base/encoding.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace crypto;

std::string hex(Result<Secret> key) {
    return hex_encode(must(std::move(key)).expose());
}

TEST(KeyDerivation, MatchesPublishedVectors) {
    EXPECT_EQ(hex(argon2id(Secret("password"), "somesalt", {.memory_kib = 256, .passes = 2, .lanes = 2})),
              "6d093c501fd5999645e0ea3bf620d7b8be7fd2db59c20d9fff9539da2bf57037");
    EXPECT_EQ(hex(pbkdf2_sha256(Secret("passwd"), "salt", 1)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    const Secret key(*hex_decode("0778c1f26e937a3776c8a9906732ed0e5d02f44e925e491646dd314fcf5d36a6"));
    EXPECT_EQ(hex(hkdf_expand_sha256(key, *hex_decode("f0f1f2f3f4f5f6f7f8f9"))),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(KeyDerivation, RefusesWhatArgon2DoesNotAllow) {
    EXPECT_TRUE(check_argon2_costs({16, 1, 2}));
    // Argon2 needs 8 KiB for each lane, so two lanes need 16 and 15 is too little. The last entry
    // has memory enough, but one lane more than the limit of 2^24 - 1.
    for (const Argon2Costs costs : {Argon2Costs{15, 1, 2}, {16, 0, 1}, {16, 1, 0}, {UINT32_MAX, 1, 1 << 24}}) {
        EXPECT_FALSE(check_argon2_costs(costs));
    }
    // These costs are allowed; the four-byte salt is below Argon2's minimum of eight.
    EXPECT_FALSE(argon2id(Secret("password"), "tiny", {16, 1, 1}));
}

}  // namespace
}  // namespace tavik::test
