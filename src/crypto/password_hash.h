#pragma once

#include <string>

#include "base/result.h"
#include "crypto/secret.h"

namespace tavik::crypto {

/// Argon2id with a fresh salt, as a PHC string.
Result<std::string> hash_password(const Secret& password);

/// Takes the variant of Argon2 and its costs from the string. False for one that is malformed.
bool verify_password(const Secret& password, const std::string& phc);

}  // namespace tavik::crypto
