/*
 * Checks that one opener, reused for a run of sealed values, gives for each the same text or the
 * same failure as a separate decryption.
 */
#include "vault/encryption_service.h"
#include "support/results.h"

namespace tavik::test {
namespace {

TEST(ValueOpener, OpensOneValueAfterAnotherAsEachAlone) {
    const vault::EncryptionService encryption({.key = Secret::random(crypto::key_size)});
    const auto key = encryption.vault_key();
    const auto longer = must(key.seal(std::string(300, 'x')));
    const auto shorter = must(key.seal("short"));
    // The changed bit makes the ciphertext differ from what was sealed under its nonce.
    auto altered = shorter;
    altered.ciphertext.front() ^= 1;
    const auto not_text = must(key.seal("\xff\xfe"));
    const auto empty = must(key.seal(""));

    auto opener = key.opener();
    // What a longer value left in the opener's memory never shows through a shorter one.
    for (const auto& sealed : {longer, shorter, altered, not_text, empty, longer, shorter}) {
        const auto alone = key.decrypt_credential_value(sealed);
        const auto opened = opener.open_text(sealed.nonce, sealed.ciphertext);
        // The next line picks text or failure for each side separately, so the outcomes must agree
        // in kind before they are compared.
        ASSERT_EQ(bool(alone), bool(opened));
        EXPECT_EQ(alone ? alone->expose() : failure_of(alone), opened ? std::string(*opened) : failure_of(opened));
    }
}

}  // namespace
}  // namespace tavik::test
