#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "crypto/secret.h"

// Every function here makes a 256-bit key. A failure's text is the library's own, for the caller to put in context.
namespace tavik::crypto {

struct Argon2Costs {
    uint32_t memory_kib = 0;
    uint32_t passes = 0;
    uint32_t lanes = 0;
};

/// Refuses what the algorithm's definition does not allow. How much work is too much is for the caller to say.
Status check_argon2_costs(const Argon2Costs& costs);

/// Version 0x13, with no secret key and no associated data.
Result<Secret> argon2id(const Secret& password, std::string_view salt, const Argon2Costs& costs);

Result<Secret> pbkdf2_sha256(const Secret& password, std::string_view salt, uint32_t iterations);

/// The expand step alone: `key` must already be uniformly random.
Result<Secret> hkdf_expand_sha256(const Secret& key, std::string_view info);

}  // namespace tavik::crypto
