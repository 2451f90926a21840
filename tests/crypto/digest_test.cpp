/*
 * Checks the SHA-256 and HMAC helpers against known digests and, at compile time, that fmt can't
 * format a Secret, so that none can slip into a message.
 */
#include "crypto/digest.h"

#include "base/encoding.h"
#include "crypto/secret.h"
#include "support/results.h"

namespace tavik::test {
namespace {

static_assert(!fmt::is_formattable<Secret>::value);

TEST(Digest, MatchesPublishedVectors) {
    EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex_encode(hmac(crypto::Hash::Sha1, "Jefe", "what do ya want for nothing?")),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(hex_encode(hmac(crypto::Hash::Md5, {}, {})), "74e6f7298a9c2d168935f58c001bad88");
}

}  // namespace
}  // namespace tavik::test
