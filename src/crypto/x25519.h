#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "crypto/secret.h"

// X25519 of RFC 7748. Keys are the raw 32 bytes; a secret is used as stored, and the function clamps it itself.
namespace tavik::crypto {

inline constexpr size_t x25519_key_size = 32;

struct X25519KeyPair {
    Secret secret;
    std::string public_key;
};

/// A fresh secret from the system's generator, and its public key.
Result<X25519KeyPair> generate_x25519_key_pair();

Result<std::string> x25519_public_key(const Secret& secret);

/// The shared secret. Fails when it is all zero, which a peer's key of small order gives: such a secret is no secret.
Result<Secret> x25519_shared_secret(const Secret& secret, std::string_view peer_public_key);

}  // namespace tavik::crypto
