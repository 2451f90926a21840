#include "maintenance/maintenance.h"

#include "maintenance/generators/passwords.h"
#include "maintenance/generators/words.h"
#include "maintenance/imports/credential_files.h"

namespace tavik::maintenance {
namespace {

using std::optional;
using std::stop_token;
using std::string;

void register_generator_commands(CommandTable& table) {
    table.sync("vault_generate_password", {"input"}, [](optional<GeneratePasswordInput> input) {
        return generate_password(input.value_or(GeneratePasswordInput()));
    });
    table.sync("vault_generate_passphrase", {"input"}, [](optional<GeneratePassphraseInput> input) {
        return generate_passphrase(input.value_or(GeneratePassphraseInput()));
    });
    table.sync("vault_generate_username", {"input"}, [](optional<GenerateUsernameInput> input) {
        return generate_username(input.value_or(GenerateUsernameInput()));
    });
}

}  // namespace

Maintenance::Maintenance(const Needs& needs)
    : credentials_(needs.vault.credentials),
      reveal_window_(needs.reveal_window),
      home_(needs.home),
      folders_(needs.vault.db, needs.clock),
      tags_(needs.vault.rows, credentials_),
      reveal_(reveal_window_, needs.vault.access, needs.vault.leak_watch, needs.clipboard, needs.vault.audit,
              needs.clock),
      logins_(needs.vault.rows, needs.vault.encryption, needs.vault.audit, needs.clock),
      backups_(needs.vault.db, needs.vault.encryption, credentials_, needs.vault.history, folders_, needs.clock),
      sync_(needs.vault.db, needs.vault.encryption, backups_, needs.http),
      live_tests_(needs.vault.db, needs.vault.encryption, needs.http, needs.services, needs.clock),
      bitwarden_(needs.vault.db, needs.vault.encryption, credentials_, folders_),
      expiry_watcher_(needs.vault.rows, needs.settings, noticed, needs.clock),
      audit_cleaner_(needs.vault.db, needs.vault.settings, needs.clock) {}

void Maintenance::start(Scheduler& scheduler) {
    expiry_watcher_.start(scheduler);
    audit_cleaner_.start(scheduler);
}

void Maintenance::register_commands(CommandTable& table) {
    register_filing_commands(table);
    register_secret_commands(table);
    register_generator_commands(table);
    register_backup_commands(table);
    register_sync_commands(table);
    register_test_commands(table);
    register_import_commands(table);
    register_watcher_commands(table);
}

void Maintenance::register_filing_commands(CommandTable& table) {
    table.sync("vault_list_folders", {}, [this] { return folders_.list(); });
    table.sync("vault_create_folder", {"input"}, [this](CreateFolderInput input) { return folders_.create(input); });
    table.sync("vault_update_folder", {"id", "input"},
               [this](string id, UpdateFolderInput input) { return folders_.update(id, input); });
    table.sync("vault_reorder_folders", {"parentId", "orderedIds"},
               [this](optional<string> parent, std::vector<string> ids) { return folders_.reorder(parent, ids); });
    table.sync("vault_delete_folder", {"id"}, [this](string id) -> Result<Json> {
        const auto removal = TRY(folders_.remove(id));
        return Json::array({removal.folders, removal.unfiled_credentials});
    });
    table.sync("vault_move_credential", {"credId", "folderId"},
               [this](string id, optional<string> folder) { return folders_.move_credential(id, folder); });
    table.sync("vault_tag_merge", {"froms", "to"},
               [this](std::vector<string> froms, string to) { return tags_.merge(froms, to); });
    table.sync("vault_tag_delete", {"tag"}, [this](string tag) { return tags_.remove(tag); });
}

void Maintenance::register_secret_commands(CommandTable& table) {
    table.sync("vault_reveal_credential", {"name"}, [this](string name) { return reveal_.reveal(name); });
    table.async("vault_copy_credential_secret", {"name", "path"},
                [this](string name, string path) { return reveal_.copy_member(name, path); });
    table.async("clipboard_write_secret", {"text"}, [this](Secret text) { return reveal_.copy_text(text); });
    table.sync("vault_generate_totp", {"id"}, [this](string id) { return logins_.totp_code(id); });
    table.sync("vault_password_health", {}, [this]() -> Result<PasswordHealth> {
        TRY(reveal_window_.require_reveal_auth());
        return logins_.password_health();
    });
}

void Maintenance::register_backup_commands(CommandTable& table) {
    table.async("vault_export_backup", {"passphrase", "destPath"},
                [this](Secret passphrase, string path) -> Result<uint64_t> {
                    TRY(reveal_window_.require_reveal_auth());
                    return backups_.export_to(path, passphrase);
                });
    table.async("vault_import_backup", {"passphrase", "srcPath", "mode"},
                [this](Secret passphrase, string path, optional<DuplicateMode> mode) {
                    return backups_.import_from(path, passphrase, mode.value_or(DuplicateMode::Skip));
                });
}

void Maintenance::register_sync_commands(CommandTable& table) {
    table.sync("vault_sync_get_config", {}, [this] { return sync_.config(); });
    table.sync("vault_sync_set_config", {"input"}, [this](SyncConfigInput input) { return sync_.configure(input); });
    table.async("vault_sync_test_connection", {"conn"}, [this](optional<SyncConfigInput> unsaved, stop_token stop) {
        return sync_.test_connection(unsaved, stop);
    });
    table.async("vault_sync_preview", {}, [this](stop_token stop) { return sync_.preview(stop); });
    table.async("vault_sync_push", {"passphrase"}, [this](Secret passphrase, stop_token stop) -> Result<uint64_t> {
        TRY(reveal_window_.require_reveal_auth());
        return sync_.push(passphrase, stop);
    });
    table.async("vault_sync_pull", {"passphrase", "mode"},
                [this](Secret passphrase, optional<DuplicateMode> mode, stop_token stop) {
                    return sync_.pull(passphrase, mode.value_or(DuplicateMode::Skip), stop);
                });
}

void Maintenance::register_test_commands(CommandTable& table) {
    table.async("vault_test_credential", {"id"},
                [this](string id, stop_token stop) { return live_tests_.test_stored(id, stop); });
    table.async("vault_test_credential_draft", {"kind", "value", "credentialId"},
                [this](vault::CredentialKind kind, Secret value, optional<string> id, stop_token stop) {
                    return live_tests_.test_draft(kind, value, id, stop);
                });
}

void Maintenance::register_import_commands(CommandTable& table) {
    table.sync("vault_preview_bitwarden", {"srcPath"}, [](string path) { return preview_bitwarden(path); });
    // Not on the one worker: the file chooses how long its key takes to derive, and the lock command would wait.
    table.async("vault_import_bitwarden", {"srcPath", "mode", "password"},
                [this](string path, optional<DuplicateMode> mode, optional<Secret> password) {
                    return bitwarden_.run(path, mode.value_or(DuplicateMode::Skip), password);
                });
    table.sync("vault_scan_credential_files", {}, [this] { return scan_credential_files(home_); });
    table.sync("vault_import_credential_file", {"input"},
               [this](ImportFileInput input) { return import_credential_file(credentials_, input); });
}

void Maintenance::register_watcher_commands(CommandTable& table) {
    table.sync("vault_check_expiring_credentials", {"withinDays"},
               [this](optional<int64_t> days) { return expiry_watcher_.expiring(days); });
    table.sync("vault_get_audit_retention", {}, [this] { return audit_cleaner_.retention(); });
    table.sync("vault_set_audit_retention", {"days"},
               [this](int64_t days) { return audit_cleaner_.set_retention(days); });
    table.sync("vault_purge_old_audit", {}, [this] { return audit_cleaner_.purge_now(); });
}

}  // namespace tavik::maintenance
