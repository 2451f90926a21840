#pragma once

#include "maintenance/backup/bundle_merge.h"
#include "vault/credentials.h"

namespace tavik::maintenance {

/// Makes backups of the vault and merges them back in. Asking who the person is comes before this.
class Backups {
public:
    struct File {
        std::string bytes;
        uint64_t credential_count = 0;
    };

    Backups(store::Database& db, const vault::EncryptionService& encryption, vault::Credentials& credentials,
            vault::PasswordHistory& history, Folders& folders, const Clock& clock)
        : db_(db),
          encryption_(encryption),
          credentials_(credentials),
          history_(history),
          folders_(folders),
          clock_(clock) {}

    /// Complete or not at all: whatever can't be read fails it.
    Result<File> build_backup_file(const Secret& passphrase) const;
    /// Returns the number of credentials. The destination ends up as the whole new file or as it was.
    Result<uint64_t> export_to(const fs::path& destination, const Secret& passphrase) const;

    Result<ImportSummary> restore_backup(std::string_view bytes, const Secret& passphrase, DuplicateMode mode,
                                         std::string source);
    Result<ImportSummary> import_from(const fs::path& file, const Secret& passphrase, DuplicateMode mode);

private:
    Result<BackupBundle> collect() const;
    Result<BackupCredential> entry_for(const vault::VaultKey& key, const vault::CredentialRow& row) const;
    Result<ImportSummary> merge(const BackupBundle& bundle, BundleMerge::Options options);

    store::Database& db_;
    const vault::EncryptionService& encryption_;
    vault::Credentials& credentials_;
    vault::PasswordHistory& history_;
    Folders& folders_;
    const Clock& clock_;
};

}  // namespace tavik::maintenance
