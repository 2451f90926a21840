/*
 * Backs the vault fixture with a real service, and reads secrets and audit rows straight from its
 * tables.
 */
#include "vault/test_vault.h"

namespace tavik::test {

void TestVault::restart() {
    // The old service must be gone before the new one starts on the same folder; plain assignment
    // would destroy it only after the start.
    vault.reset();
    vault = must(vault::VaultService::start(home.folders().app_data(), keyring, clock));
}

vault::CredentialMeta TestVault::add_credential(std::string name, CredentialKind kind, std::string_view value) {
    return must(vault->credentials.create({.name = std::move(name), .kind = kind, .value = Secret(value)}));
}

std::string TestVault::stored_value(std::string_view name) const {
    const auto key = vault->encryption.vault_key();
    return must(key.open(must(vault->rows.named(name)).value)).expose();
}

std::vector<store::AuditLog> TestVault::audit_rows() const {
    return must(vault->db.query<store::AuditLog>(
        fmt::format("SELECT {} FROM vault_audit_logs ORDER BY rowid", store::audit_log_columns)));
}

}  // namespace tavik::test
