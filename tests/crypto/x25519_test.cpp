/*
 * Derives public keys and shared secrets with X25519, first from the RFC 7748 keys and then from
 * inputs that must be refused. Each side's secret is combined with the other side's derived public
 * key, so both directions have to reach the same value.
 */
#include "crypto/x25519.h"

#include "base/encoding.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace crypto;

TEST(X25519, MatchesRfc7748) {
    const Secret alice(*hex_decode("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    const Secret bob(*hex_decode("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
    const auto alice_public = must(x25519_public_key(alice));
    EXPECT_EQ(hex_encode(alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const auto bob_public = must(x25519_public_key(bob));
    EXPECT_EQ(hex_encode(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const auto shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(hex_encode(must(x25519_shared_secret(alice, bob_public)).expose()), shared);
    EXPECT_EQ(hex_encode(must(x25519_shared_secret(bob, alice_public)).expose()), shared);
}

TEST(X25519, RefusesKeysThatShareNothing) {
    // Recomputing the public key shows that the generated pair belongs together. Its secret is
    // then known to be usable, so the two refusals of a shared secret below are down to the peer's
    // key.
    const auto pair = must(generate_x25519_key_pair());
    EXPECT_EQ(pair.public_key, must(x25519_public_key(pair.secret)));
    // A point of small order gives the all-zero secret.
    EXPECT_FALSE(x25519_shared_secret(pair.secret, std::string(32, '\0')));
    EXPECT_FALSE(x25519_shared_secret(pair.secret, "short"));
    EXPECT_FALSE(x25519_public_key(Secret("short")));
}

}  // namespace
}  // namespace tavik::test
