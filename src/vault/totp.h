#pragma once

#include "crypto/digest.h"
#include "crypto/secret.h"

namespace tavik::vault {

struct TotpCode {
    std::string code;
    uint32_t remaining_secs = 0;
    uint32_t period_secs = 0;
};
TAVIK_RECORD(TotpCode, code, remaining_secs, period_secs)

/// Time-based one-time passwords as in RFC 6238, and Steam's way of writing them.
struct TotpGenerator {
    Secret secret;
    crypto::Hash hash = crypto::Hash::Sha1;
    bool steam = false;
    unsigned digits = 6;
    uint32_t period = 30;

    TotpCode code_at(int64_t unix_seconds) const;
};

/// Reads a bare Base32 seed or an otpauth:// address. Every refusal is `InvalidInput`, and none quotes the seed.
Result<TotpGenerator> totp_from_secret(const Secret& text);

}  // namespace tavik::vault
