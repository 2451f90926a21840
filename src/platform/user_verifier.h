#pragma once

#include <stop_token>
#include <string>

#include "base/result.h"

namespace tavik::platform {

enum class VerificationPurpose { RevealSecrets, ResetAppLock };

/// The system's own check that the person at the desk is the user.
class UserVerifier {
public:
    virtual ~UserVerifier() = default;

    virtual Result<bool> is_available(std::stop_token stop) = 0;
    /// Waits for the user. False when they fail or cancel; an error when they could not be asked.
    virtual Result<bool> verify(VerificationPurpose purpose, std::stop_token stop) = 0;
};

}  // namespace tavik::platform
