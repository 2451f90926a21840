#pragma once

#include "base/clock.h"
#include "vault/credential_rows.h"
#include "vault/encryption_service.h"

namespace tavik::vault {

struct HistoryMeta {
    std::string id;
    int64_t changed_at = 0;
    std::string source;
};
TAVIK_RECORD(HistoryMeta, id, changed_at, source)

struct PastPassword {
    Secret password;
    int64_t changed_at = 0;
    std::string source;
};
TAVIK_RECORD(PastPassword, password, changed_at, (source, defaulted))

/// The last ten passwords of each `generic_password` credential.
class PasswordHistory {
public:
    static constexpr size_t kept_entries = 10;

    PasswordHistory(store::Database& db, const EncryptionService& encryption, const Clock& clock)
        : db_(db), rows_(db), encryption_(encryption), clock_(clock) {}

    /// Newest first.
    Result<std::vector<HistoryMeta>> list(std::string_view credential_id) const;
    Result<Secret> reveal(std::string_view history_id) const;
    /// The earlier password and the current one change places.
    Status restore(std::string_view history_id);

    /// Keeps the password of `old_value` if `new_value` holds another. Call it in the transaction that stores the new
    /// value.
    Status record_change(const VaultKey& key, std::string_view credential_id, const Secret& old_value,
                         const Secret& new_value, std::string_view source);
    /// The oldest entries go when there are too many.
    Status add(const VaultKey& key, std::string_view credential_id, const PastPassword& past);
    /// Oldest first.
    Result<std::vector<PastPassword>> open_all(const VaultKey& key, std::string_view credential_id) const;

private:
    struct Entry {
        std::string credential_id;
        Sealed password;
    };

    Result<Entry> load(std::string_view history_id) const;

    store::Database& db_;
    const CredentialRows rows_;
    const EncryptionService& encryption_;
    const Clock& clock_;
};

}  // namespace tavik::vault
