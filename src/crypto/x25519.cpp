/*
 * Makes X25519 key pairs and computes shared secrets through OpenSSL's EVP_PKEY interface. Keys
 * enter and leave as raw bytes; OpenSSL's key objects exist only within a call and are freed by
 * their unique_ptr. Both the public key and the shared secret start from private_key, which checks
 * the length of the caller's secret.
 */
#include "crypto/x25519.h"

#include <openssl/evp.h>

#include <memory>

namespace tavik::crypto {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

Result<Key> private_key(const Secret& secret) {
    if (secret.size() != x25519_key_size) return encryption_failed("X25519 私钥长度异常: {}", secret.size());
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_of(secret.expose()), secret.size()),
            EVP_PKEY_free);
    if (!key) return encryption_failed("X25519 私钥不可用");
    return key;
}

}  // namespace

Result<X25519KeyPair> generate_x25519_key_pair() {
    // Any 32 random bytes will do as a secret, so there is no retry.
    auto secret = Secret::random(x25519_key_size);
    auto public_key = TRY(x25519_public_key(secret));
    return X25519KeyPair{std::move(secret), std::move(public_key)};
}

Result<std::string> x25519_public_key(const Secret& secret) {
    const auto key = TRY(private_key(secret));
    std::string public_key(x25519_key_size, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written, hence the
    // comparison with 32 afterwards.
    size_t size = public_key.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &size) != 1 ||
        size != x25519_key_size) {
        return encryption_failed("X25519 公钥计算失败");
    }
    return public_key;
}

Result<Secret> x25519_shared_secret(const Secret& secret, std::string_view peer_public_key) {
    const auto own = TRY(private_key(secret));
    if (peer_public_key.size() != x25519_key_size) {
        return encryption_failed("X25519 公钥长度异常: {}", peer_public_key.size());
    }
    // A null peer or context is not reported at once: the chain of conditions below stops there,
    // before a call could use it, and ends in the same error as a failed derivation.
    const Key peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes_of(peer_public_key), peer_public_key.size()),
        EVP_PKEY_free);
    const KeyContext context(EVP_PKEY_CTX_new(own.get(), nullptr), EVP_PKEY_CTX_free);
    std::string shared(x25519_key_size, '\0');
    size_t size = shared.size();
    // OpenSSL itself refuses an all-zero result.
    const bool derived = peer && context && EVP_PKEY_derive_init(context.get()) == 1 &&
                         EVP_PKEY_derive_set_peer(context.get(), peer.get()) == 1 &&
                         EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(shared.data()), &size) == 1 &&
                         size == x25519_key_size;
    // Moved into a Secret before the outcome is looked at, so the bytes are wiped on the failing
    // path too.
    Secret result(std::move(shared));
    if (!derived || constant_time_equals(result.expose(), std::string(x25519_key_size, '\0'))) {
        return encryption_failed("X25519 共享密钥无效");
    }
    return result;
}

}  // namespace tavik::crypto
