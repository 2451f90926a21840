#pragma once

#include "store/audit.h"
#include "vault/credential_rows.h"
#include "vault/encryption_service.h"
#include "vault/totp.h"

namespace tavik::maintenance {

struct HealthItem {
    std::string id;
    bool weak = false;
    bool reused = false;
    bool old = false;
};
TAVIK_RECORD(HealthItem, id, weak, reused, old)

struct PasswordHealth {
    uint64_t total = 0;
    uint64_t weak = 0;
    uint64_t reused = 0;
    uint64_t old = 0;
    /// Only the logins that have something wrong with them.
    std::vector<HealthItem> items;
};
TAVIK_RECORD(PasswordHealth, total, weak, reused, old, items)

/// What can be told about `generic_password` credentials without showing their secrets. Neither counts as a use.
class Logins {
public:
    Logins(const vault::CredentialRows& rows, const vault::EncryptionService& encryption, store::AuditWriter& audit,
           const Clock& clock)
        : rows_(rows), encryption_(encryption), audit_(audit), clock_(clock) {}

    Result<vault::TotpCode> totp_code(std::string_view id) const;
    Result<PasswordHealth> password_health();

private:
    Result<std::vector<HealthItem>> examine_passwords() const;

    const vault::CredentialRows& rows_;
    const vault::EncryptionService& encryption_;
    store::AuditWriter& audit_;
    const Clock& clock_;
};

}  // namespace tavik::maintenance
