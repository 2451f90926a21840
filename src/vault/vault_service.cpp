/*
 * Starts the vault and exposes its parts as named commands. Starting opens the database, settles
 * the master key with it and only then builds the service, so a failure in either step returns
 * before a service exists. The command handlers hold references to the service's parts, so the
 * service must outlive the command table.
 */
#include "vault/vault_service.h"

#include "commands/command_table.h"
#include "store/open_database.h"
#include "vault/key_health.h"
#include "vault/reconciliation.h"

namespace tavik::vault {
namespace {

void register_credential_commands(CommandTable& table, const CredentialRows& rows, Credentials& credentials) {
    table.sync("vault_list_credentials", {}, [&] { return rows.list(); });
    table.sync("vault_get_credential", {"id"},
               [&](std::string id) -> Result<std::optional<CredentialMeta>> { return TRY(rows.by_id(id)); });
    table.sync("vault_create_credential", {"input"},
               [&](CreateCredentialInput input) { return credentials.create(input); });
    table.sync("vault_update_credential", {"id", "input"},
               [&](std::string id, UpdateCredentialInput input) { return credentials.update(id, input); });
    table.sync("vault_delete_credential", {"id"},
               [&](std::string id) { return credentials.remove(id).map([] { return true; }); });
    table.sync("vault_credential_edit_view", {"name"}, [&](std::string name) { return credentials.edit_view(name); });
}

void register_history_commands(CommandTable& table, PasswordHistory& history, const RevealCheck& require_reveal_auth) {
    table.sync("vault_password_history_list", {"credentialId"}, [&](std::string id) { return history.list(id); });
    table.sync("vault_password_history_reveal", {"historyId"},
               [&history, require_reveal_auth](std::string id) -> Result<Secret> {
                   // Runs on each call and before the history is touched, so a refusal returns
                   // without revealing anything.
                   TRY(require_reveal_auth());
                   return history.reveal(id);
               });
    table.sync("vault_password_history_restore", {"historyId"},
               [&history, require_reveal_auth](std::string id) -> Status {
                   TRY(require_reveal_auth());
                   return history.restore(id);
               });
}

}  // namespace

Result<std::unique_ptr<VaultService>> VaultService::start(const fs::path& data_folder, platform::Keyring& keyring,
                                                          const Clock& clock) {
    auto db = TRY(store::open_database(data_folder, keyring));
    auto key = TRY(load_master_key(*db, MasterKeyStore(keyring)));
    // The constructor is private, so `make_unique` could not call it.
    return std::unique_ptr<VaultService>(new VaultService(std::move(db), keyring, std::move(key), clock));
}

void register_vault_commands(CommandTable& table, VaultService& vault, RevealCheck require_reveal_auth) {
    store::register_settings_commands(table, vault.settings);
    register_credential_commands(table, vault.rows, vault.credentials);
    register_history_commands(table, vault.history, require_reveal_auth);

    table.async("vault_rotate_master_key", {}, [&] { return vault.rotation.rotate(); });
    table.sync("vault_key_health", {}, [&] { return key_health(vault.db, vault.encryption); });
    table.sync("vault_ack_legacy_rotation_notice", {"rotationAt"},
               [&](int64_t at) { return acknowledge_legacy_rotation(vault.db, at); });
}

}  // namespace tavik::vault
