#pragma once

#include "desktop/app_lock.h"
#include "platform/user_verifier.h"
#include "store/audit.h"

namespace tavik::desktop {

struct RevealAuthStatus {
    bool unlocked = false;
    std::optional<uint64_t> remaining_secs;
    bool hello_available = false;
    std::string_view hello_kind = "windows";
    bool password_available = false;
};
TAVIK_CAMEL_RECORD(RevealAuthStatus, unlocked, remaining_secs, hello_available, hello_kind, password_available)

/// The proofs that the person at the desk is the user: the system's own check, or the app lock's password.
class RevealAuth {
public:
    RevealAuth(RevealWindow& window, AppLock& lock, platform::UserVerifier& verifier, store::AuditWriter& audit)
        : window_(window), lock_(lock), verifier_(verifier), audit_(audit) {}

    Result<RevealAuthStatus> status(std::stop_token stop) const;

    /// A proof opens the reveal window. Every attempt is audited.
    Status prove_with_system(std::stop_token stop);
    Result<UnlockOutcome> prove_with_password(const Secret& password);
    void revoke() { window_.clear(); }

    /// The way out of a forgotten password.
    Status reset_app_lock(std::stop_token stop);

private:
    Status verify(platform::VerificationPurpose purpose, std::stop_token stop);
    void conclude(std::string_view method, std::optional<std::string> failure);

    RevealWindow& window_;
    AppLock& lock_;
    platform::UserVerifier& verifier_;
    store::AuditWriter& audit_;
};

void register_reveal_auth_commands(CommandTable& table, RevealAuth& auth);

}  // namespace tavik::desktop
