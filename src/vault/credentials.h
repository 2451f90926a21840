#pragma once

#include "base/signals.h"
#include "vault/password_history.h"
#include "vault/secret_members.h"

namespace tavik::vault {

struct CreateCredentialInput {
    std::string name;
    CredentialKind kind = CredentialKind::Custom;
    Secret value;
    std::optional<std::string> account;
    std::optional<std::string> remark;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> folder_id;
    std::optional<std::vector<std::string>> allowed_capabilities;
    std::optional<int64_t> expires_at;
};
TAVIK_RECORD(CreateCredentialInput, name, kind, value, account, remark, tags, folder_id, allowed_capabilities,
             expires_at)

/// What is not given stays as it is.
struct UpdateCredentialInput {
    std::optional<std::string> name;
    std::optional<CredentialKind> kind;
    std::optional<Secret> value;  ///< An empty one counts as not given.
    std::optional<std::string> account;
    std::optional<std::string> remark;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::vector<std::string>> allowed_capabilities;
    ThreeState<int64_t> expires_at;
    /// Secrets that `value` leaves blank keep what is stored, but for those in `clear_secrets`.
    bool keep_blank_secrets = false;
    std::vector<std::string> clear_secrets;
    /// `value` is only the new password of a `generic_password`.
    bool password_only = false;
};
TAVIK_RECORD(UpdateCredentialInput, name, kind, value, account, remark, tags, allowed_capabilities, expires_at,
             (keep_blank_secrets, defaulted), (clear_secrets, defaulted), (password_only, defaulted))

Status validate_credential_name(std::string_view name);
Status validate_credential_value(CredentialKind kind, const Secret& value);

/// Creates, edits and deletes credentials; each change is one transaction.
class Credentials {
public:
    Credentials(store::Database& db, const EncryptionService& encryption, PasswordHistory& history, const Clock& clock)
        : db_(db), rows_(db), encryption_(encryption), history_(history), clock_(clock) {}

    Result<CredentialMeta> create(const CreateCredentialInput& input);
    Result<CredentialMeta> update(std::string_view id, const UpdateCredentialInput& input);
    Status remove(std::string_view id);

    /// For many changes in one transaction, such as an import: the caller takes the key before it begins the
    /// transaction, and emits `kinds_changed` after it.
    Result<CredentialMeta> create(const VaultKey& key, const CreateCredentialInput& input);
    Result<CredentialMeta> update(const VaultKey& key, std::string_view id, const UpdateCredentialInput& input);

    Result<CredentialEditView> edit_view(std::string_view name) const;

    /// The set of kinds in the vault may have changed.
    Signal<> kinds_changed;
    /// A credential was edited through `update` without a key of the caller's; the id is given.
    Signal<const std::string&> edited;
    /// A credential is gone; rows that refer to it went with it.
    Signal<const std::string&, CredentialKind> removed;

private:
    Status rename(CredentialRow& row, const std::string& name) const;
    Status change_value(const VaultKey& key, CredentialRow& row, const UpdateCredentialInput& input);

    store::Database& db_;
    const CredentialRows rows_;
    const EncryptionService& encryption_;
    PasswordHistory& history_;
    const Clock& clock_;
};

}  // namespace tavik::vault
