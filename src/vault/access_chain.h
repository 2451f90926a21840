#pragma once

#include <set>

#include "vault/credential_rows.h"
#include "vault/encryption_service.h"
#include "vault/redaction.h"

namespace tavik::vault {

/// What one tool call may reach, and what it has been given.
struct CallAccess {
    /// The names that the calling token may use; every one when absent.
    std::optional<std::set<std::string>> visible_credentials;
    RedactionBag secrets;

    bool can_see(const std::string& name) const { return !visible_credentials || visible_credentials->contains(name); }
};

/// A credential with its value, exactly as stored.
struct OpenCredential : CredentialMeta {
    Secret value;
};

Status check_token_credential_whitelist(const CallAccess& access, std::string_view capability, const std::string& name);
bool capability_allowed_for_credential(const CredentialMeta& credential, std::string_view capability);

/// The only way by which a tool gets a secret.
class AccessChain {
public:
    AccessChain(store::Database& db, const EncryptionService& encryption, LeakWatch& leak_watch, const Clock& clock)
        : rows_(db), encryption_(encryption), leak_watch_(leak_watch), clock_(clock) {}

    /// Checks the token's scope, then loads the credential as below and registers its secrets for masking.
    /// The credential's kind is the caller's to check.
    Result<OpenCredential> resolve_credential_for_tool(CallAccess& access, std::string_view capability,
                                                       const std::string& name) const;

    /// The same checks, but no use: for judging a call before it runs. The value must go nowhere.
    Result<OpenCredential> peek_credential(const CallAccess& access, std::string_view capability,
                                           const std::string& name) const;

    /// Checks expiry and the allowed capabilities, decrypts, counts the use and tells the leak watch.
    Result<OpenCredential> load_credential_for_capability(std::string_view capability, std::string_view name) const;

private:
    Result<OpenCredential> open_if_allowed(std::string_view capability, std::string_view name, int64_t now) const;

    const CredentialRows rows_;
    const EncryptionService& encryption_;
    LeakWatch& leak_watch_;
    const Clock& clock_;
};

}  // namespace tavik::vault
