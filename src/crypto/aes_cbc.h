#pragma once

#include <optional>
#include <string_view>

#include "crypto/secret.h"

namespace tavik::crypto {

inline constexpr size_t aes_block_size = 16;

/// AES-256-CBC with PKCS#7 padding, for reading other programs' files. Nothing is authenticated: check the MAC first.
/// Nothing for a key or IV of the wrong size, or for bad padding.
std::optional<Secret> aes_cbc_decrypt(const Secret& key, std::string_view iv, std::string_view ciphertext);

}  // namespace tavik::crypto
