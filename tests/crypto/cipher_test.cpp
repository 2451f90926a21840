/*
 * Seals and opens values with the vault cipher, against known vectors and then with every byte of
 * the ciphertext altered in turn. The one-shot vault_decrypt serves as the yardstick for
 * VaultOpener, which keeps one key for many values and must give the same plaintexts and the same
 * error texts.
 */
#include "crypto/cipher.h"

#include "base/encoding.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace crypto;

TEST(Cipher, MatchesPublishedVectors) {
    const Sealed zeros{*hex_decode("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"),
                       std::string(12, '\0')};
    EXPECT_EQ(must(vault_decrypt(Secret(std::string(32, '\0')), zeros)).expose(), std::string(16, '\0'));
    // RFC 5869, case 3.
    EXPECT_EQ(hex_encode(must(derive_subkey(Secret(std::string(22, '\x0b')), {}, {})).expose()),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

TEST(Cipher, RefusesAnythingAltered) {
    const auto key = Secret::random(key_size);
    // The empty plaintext must also seal to a non-empty ciphertext, since substr(1) below throws
    // on an empty string.
    for (const auto* plaintext : {"", "secret"}) {
        const auto sealed = must(vault_encrypt(key, plaintext));
        EXPECT_EQ(must(vault_decrypt(key, sealed)).expose(), plaintext);
        // Sealing the same text again under the same key must still pick a new nonce.
        EXPECT_NE(must(vault_encrypt(key, plaintext)).nonce, sealed.nonce);
        EXPECT_FALSE(vault_decrypt(Secret::random(key_size), sealed));
        EXPECT_FALSE(vault_decrypt(key, {sealed.ciphertext.substr(1), sealed.nonce}));
        EXPECT_EQ(failure_of(vault_decrypt(key, {sealed.ciphertext, "short"})),
                  "加密失败: nonce 长度异常: 期望 12 字节, 实际 5");
        // Flips the lowest bit of one byte at a time, on a fresh copy, so no position goes
        // unchecked.
        for (size_t at = 0; at < sealed.ciphertext.size(); ++at) {
            auto altered = sealed;
            altered.ciphertext[at] ^= 1;
            EXPECT_FALSE(vault_decrypt(key, altered));
        }
    }
}

TEST(Cipher, AnOpenerOfManyValuesAnswersAsEachOpenAlone) {
    const auto key = Secret::random(key_size);
    const auto sealed = must(vault_encrypt(key, "secret"));
    const auto other = must(vault_encrypt(key, "another, longer secret"));
    auto altered = sealed;
    altered.ciphertext.back() ^= 1;
    VaultOpener opener(key);
    // A refusal in between leaves the next value to open as it would alone.
    for (const auto& value :
         {sealed, altered, other, Sealed{sealed.ciphertext, "short"}, Sealed{"", sealed.nonce}, sealed}) {
        const auto alone = vault_decrypt(key, value);
        const auto many = opener.open(value);
        ASSERT_EQ(bool(alone), bool(many));
        EXPECT_EQ(alone ? alone->expose() : failure_of(alone), many ? many->expose() : failure_of(many));
    }
    // A key of the wrong length is refused when a value is opened, not when the opener is built.
    EXPECT_FALSE(VaultOpener(Secret("short key")).open(sealed));
    EXPECT_FALSE(VaultOpener(Secret::random(key_size)).open(sealed));
}

}  // namespace
}  // namespace tavik::test
