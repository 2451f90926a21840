#pragma once

#include "support/manual_clock.h"
#include "support/memory_keyring.h"
#include "support/places.h"
#include "support/results.h"
#include "vault/vault_service.h"

namespace tavik::test {

using vault::CredentialKind;

/// A real, empty vault in a home of its own.
class TestVault {
public:
    TestVault() { restart(); }

    /// Closes the vault and starts it again; references into the old one are void.
    void restart();

    vault::CredentialMeta add_credential(std::string name, CredentialKind kind, std::string_view value);
    /// The stored value, read without counting as a use.
    std::string stored_value(std::string_view name) const;
    /// Oldest first.
    std::vector<store::AuditLog> audit_rows() const;

    TempHome home;
    ManualClock clock;
    MemoryKeyring keyring;
    std::unique_ptr<vault::VaultService> vault;
};

}  // namespace tavik::test
