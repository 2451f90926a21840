#pragma once

#include "platform/user_verifier.h"

namespace tavik::platform {

/// Has polkit ask for the user's own password. Its actions, with their prompts, are in com.brontex.tavik.policy;
/// where that file is not installed, the verifier is unavailable.
class PolkitVerifier final : public UserVerifier {
public:
    Result<bool> is_available(std::stop_token stop) override;
    Result<bool> verify(VerificationPurpose purpose, std::stop_token stop) override;
};

}  // namespace tavik::platform
