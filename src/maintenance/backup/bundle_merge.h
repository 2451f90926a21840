/*
 * Declares a merge that is used once, and the summary it returns. The object keeps references to
 * the database, the key, the folders and the history, which must all outlive the run. Its own
 * state is the map of folder ids and the growing summary, which the private steps fill as they go.
 */
#pragma once

#include <map>

#include "maintenance/backup/backup_file.h"
#include "maintenance/duplicate_mode.h"
#include "maintenance/folders.h"

namespace tavik::maintenance {

// After a completed run, imported, skipped, overwritten and failed add up to the number of
// credentials in the bundle. Folders and mail accounts that fail appear in errors only, so errors
// can be longer than failed says.
struct ImportSummary {
    uint64_t imported = 0;
    uint64_t skipped = 0;
    uint64_t overwritten = 0;
    uint64_t mail_accounts = 0;
    uint64_t folders_created = 0;
    uint64_t failed = 0;
    std::vector<std::string> errors;
};
TAVIK_RECORD(ImportSummary, imported, skipped, overwritten, mail_accounts, folders_created, failed, errors)

/// One merge of a bundle into the vault. It deletes nothing, and an item that fails is reported and stops no other.
class BundleMerge {
public:
    struct Options {
        DuplicateMode mode;
        /// Named in the remark of a new credential that has none.
        std::string source;
        // Unix seconds, fixed once for the whole merge, so its rows and renamed copies all carry
        // the same time.
        int64_t now;
    };

    BundleMerge(store::Database& db, const vault::VaultKey& key, Folders& folders, vault::PasswordHistory& history,
                Options options)
        : db_(db), rows_(db), key_(key), folders_(folders), history_(history), options_(std::move(options)) {}

    // Callable on an expiring object only, because it moves the summary out.
    Result<ImportSummary> run(const BackupBundle& bundle) &&;

private:
    void restore_folders(const std::vector<BackupFolder>& folders);
    void place_folder(const BackupFolder& folder);
    std::optional<std::string> map_backup_folder_id(const std::optional<std::string>& id) const;

    Status restore_credential(const BackupCredential& entry);
    Result<vault::CredentialRow> row_for(const BackupCredential& entry) const;
    Status insert(const BackupCredential& entry, std::string name);
    Status overwrite(const BackupCredential& entry, const vault::CredentialRow& existing);
    // The row must already be in the vault with its final id, under which the past passwords are
    // added.
    void restore_history(const BackupCredential& entry, const vault::CredentialRow& row);
    Status add_unknown_passwords(const std::vector<vault::PastPassword>& passwords, std::string_view credential_id);

    void restore_mail_accounts(const std::vector<BackupMailAccount>& accounts);
    Status insert_mail_account(const BackupMailAccount& account);

    store::Database& db_;
    const vault::CredentialRows rows_;
    const vault::VaultKey& key_;
    Folders& folders_;
    vault::PasswordHistory& history_;
    const Options options_;

    /// From the bundle's ids to the vault's.
    std::map<std::string, std::string> folder_ids_;
    ImportSummary summary_;
};

}  // namespace tavik::maintenance
