#pragma once

#include "store/audit.h"
#include "store/settings.h"
#include "vault/access_chain.h"
#include "vault/credentials.h"
#include "vault/rotation.h"

namespace tavik::vault {

/// Owns the database and the vault's parts. Features are handed the parts that they need, not the whole.
class VaultService {
public:
    /// Opens the database in that folder and settles which master key it belongs to.
    static Result<std::unique_ptr<VaultService>> start(const fs::path& data_folder, platform::Keyring& keyring,
                                                       const Clock& clock);

private:
    VaultService(std::unique_ptr<store::Database> database, platform::Keyring& keyring,
                 EncryptionService::StartingKey key, const Clock& clock)
        : database_(std::move(database)), slots_(keyring), clock_(clock), encryption(std::move(key)) {}

    const std::unique_ptr<store::Database> database_;
    const MasterKeyStore slots_;
    const Clock& clock_;

public:
    store::Database& db = *database_;
    store::Settings settings{db};
    store::AuditWriter audit{db, clock_};

    EncryptionService encryption;
    KeyRotation rotation{db, slots_, encryption, audit, clock_};

    const CredentialRows rows{db};
    PasswordHistory history{db, encryption, clock_};
    Credentials credentials{db, encryption, history, clock_};

    LeakWatch leak_watch{clock_};
    const AccessChain access{db, encryption, leak_watch, clock_};
};

/// Passes while the person has recently proved who they are.
using RevealCheck = std::function<Status()>;

void register_vault_commands(CommandTable& table, VaultService& vault, RevealCheck require_reveal_auth);

}  // namespace tavik::vault
