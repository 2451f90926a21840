#pragma once

#include "crypto/secret.h"

namespace tavik::crypto {

/// Only the holder of the matching X25519 secret key can open the result. Key and result are base64.
Result<std::string> sealed_box_encrypt(std::string_view public_key, const Secret& plaintext);

}  // namespace tavik::crypto
