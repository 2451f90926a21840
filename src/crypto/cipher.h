#pragma once

#include <span>
#include <string>
#include <string_view>

#include "crypto/secret.h"

struct evp_cipher_ctx_st;

namespace tavik::crypto {

inline constexpr size_t key_size = 32;
inline constexpr size_t nonce_size = 12;

struct Sealed {
    std::string ciphertext;  ///< Ends in the 16-byte tag.
    std::string nonce;
};

inline constexpr size_t tag_size = 16;

/// AES-256-GCM under a nonce that the caller draws: never the same one twice under a key. The result ends in the tag.
Result<std::string> gcm_seal(const Secret& key, std::string_view nonce, std::string_view plaintext,
                             std::string_view associated = {});
Result<Secret> gcm_open(const Secret& key, std::string_view nonce, std::string_view sealed,
                        std::string_view associated = {});
/// The same into memory of the caller's, which must hold the plaintext and the tag, or the plaintext: a stream of many
/// pieces then needs no allocation for each. A failed open leaves `out` wiped.
Status gcm_seal_into(const Secret& key, std::string_view nonce, std::string_view plaintext, std::string_view associated,
                     std::span<char> out);
Status gcm_open_into(const Secret& key, std::string_view nonce, std::string_view sealed, std::string_view associated,
                     std::span<char> out);

/// AES-256-GCM with a fresh random nonce and no associated data.
Result<Sealed> vault_encrypt(const Secret& key, std::string_view plaintext);
Result<Secret> vault_decrypt(const Secret& key, const Sealed& sealed);

/// Opens one value after another under one key, which it sets up once: `vault_decrypt` for a thread that opens many.
class VaultOpener {
public:
    explicit VaultOpener(const Secret& key);
    ~VaultOpener();
    VaultOpener(VaultOpener&& other) noexcept;
    VaultOpener(const VaultOpener&) = delete;
    VaultOpener& operator=(const VaultOpener&) = delete;

    Result<Secret> open(const Sealed& sealed);
    /// The same into memory of the caller's, which must hold the plaintext: a failed open leaves it wiped.
    Status open_into(std::string_view nonce, std::string_view sealed, std::span<char> out);

private:
    evp_cipher_ctx_st* context_;
};

/// HKDF-SHA256; an empty salt is the absent one.
Result<Secret> derive_subkey(const Secret& key, std::string_view salt, std::string_view info, size_t size = key_size);

}  // namespace tavik::crypto
