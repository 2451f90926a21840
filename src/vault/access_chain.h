#pragma once

#include <mutex>
#include <set>
#include <span>

#include "vault/credential_rows.h"
#include "vault/encryption_service.h"
#include "vault/redaction.h"

namespace tavik::vault {

/// A credential's use, as counted when it was resolved.
struct CredentialUse {
    std::string credential_id;
    int64_t at = 0;
};

/// The uses of a call that wait for its audit row, to be written in the row's commit: one sync makes both durable,
/// and a crash keeps both or neither.
class HeldUses {
public:
    void add(CredentialUse use);
    std::vector<CredentialUse> take();

private:
    std::mutex mutex_;
    std::vector<CredentialUse> uses_;
};

/// What one tool call may reach, and what it has been given.
struct CallAccess {
    /// The names that the calling token may use; every one when absent.
    std::optional<std::set<std::string>> visible_credentials;
    RedactionBag secrets;
    /// Set by whoever writes the call's audit row; without it each use is written as it is counted.
    std::optional<HeldUses> held_uses;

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

    /// Checks expiry and the allowed capabilities, decrypts, counts the use and tells the leak watch. The use is
    /// written at once, or kept in `held` for the caller to write with its audit row.
    Result<OpenCredential> load_credential_for_capability(std::string_view capability, std::string_view name,
                                                          HeldUses* held = nullptr) const;

    /// Writes uses that a call held, each as it was counted.
    void write_uses(std::span<const CredentialUse> uses) const;

private:
    Result<OpenCredential> open_if_allowed(std::string_view capability, std::string_view name, int64_t now) const;

    const CredentialRows rows_;
    const EncryptionService& encryption_;
    LeakWatch& leak_watch_;
    const Clock& clock_;
};

}  // namespace tavik::vault
