/*
 * Connects the vault's stores with the backup format. On the way out, credentials, folders and
 * mail accounts are read and decrypted in one transaction, sealed, and then either returned as
 * bytes or written to a path. On the way in, the bytes are opened with the passphrase and handed
 * to a BundleMerge that runs in a transaction of its own. Import from a path only adds the reading
 * of the file and then takes the same route as a restore from bytes.
 */
#include "maintenance/backup/backups.h"

#include <fcntl.h>

#include "base/log.h"
#include "base/text.h"

namespace tavik::maintenance {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::backup"};

/// Stands for a list of allowed capabilities that can't be read. No capability has such a name, whereas an absent
/// list would allow them all after a restore.
constexpr const char* no_capability = "(unreadable)";

// The columns follow the order of the fields of BackupMailAccount, so keep the two in step. The
// account is tied to its credential by name, because the bundle carries no credential ids.
constexpr std::string_view select_mail_accounts = R"sql(
    SELECT email, display_name, credential.name, imap_host, imap_port, smtp_host, smtp_port, use_ssl, enabled, signature
    FROM mail_accounts mail JOIN vault_credentials credential ON credential.id = mail.credential_id
    WHERE credential.deleted_at IS NULL ORDER BY mail.sort_order, mail.created_at)sql";

}  // namespace

Result<Backups::File> Backups::build_backup_file(const Secret& passphrase) const {
    // Goes first, so a weak passphrase is refused before any credential is decrypted.
    TRY(check_backup_passphrase(passphrase));
    const auto bundle = TRY(collect());
    auto sealed = TRY(seal_backup_bundle(bundle, passphrase));
    return File{std::move(sealed), bundle.credential_count};
}

Result<uint64_t> Backups::export_to(const fs::path& destination, const Secret& passphrase) const {
    const auto file = TRY(build_backup_file(passphrase));
    if (names_no_file(destination.filename().native())) return invalid_input("目标不是文件路径: {}", destination);
    TRY(write_file_atomically(destination, file.bytes));
    logger.info("金库已导出到 {} ({} 条凭据)", destination, file.credential_count);
    return file.credential_count;
}

Result<BackupBundle> Backups::collect() const {
    const auto key = encryption_.vault_key();
    // One transaction, so the folder ids in the credentials and the list of folders come from the
    // same state of the vault.
    return db_.transaction([&]() -> Result<BackupBundle> {
        BackupBundle bundle{.exported_at = clock_.unix_seconds()};
        for (const auto& row : TRY(vault::CredentialRows(db_).all()))
            bundle.credentials.push_back(TRY(entry_for(key, row)));
        bundle.credential_count = bundle.credentials.size();
        for (const auto& folder : TRY(folders_.list())) {
            bundle.folders.push_back({folder.id, folder.name, folder.parent_id, folder.sort_order});
        }
        bundle.mail_accounts = TRY(db_.query<BackupMailAccount>(select_mail_accounts));
        return bundle;
    });
}

// A value or a past password that can't be decrypted returns an error, which ends collect and with
// it the whole backup.
Result<BackupCredential> Backups::entry_for(const vault::VaultKey& key, const vault::CredentialRow& row) const {
    BackupCredential entry{.name = row.name,
                           .kind = std::string(enum_name(row.kind)),
                           .account = row.account,
                           .remark = row.remark,
                           .tags = row.tags,
                           .allowed_capabilities = row.allowed_capabilities,
                           .expires_at = row.expires_at,
                           .folder_id = row.folder_id};
    if (row.allowed_capabilities_unreadable) entry.allowed_capabilities = std::vector<std::string>{no_capability};
    entry.value = TRY(key.decrypt_credential_value(row.value));
    entry.history = TRY(history_.open_all(key, row.id));
    return entry;
}

Result<ImportSummary> Backups::restore_backup(std::string_view bytes, const Secret& passphrase, DuplicateMode mode,
                                              std::string source) {
    // Opened outside the transaction, so the slow key derivation doesn't hold the database.
    const auto bundle = TRY(open_backup_file(bytes, passphrase));
    auto summary = TRY(merge(bundle, {mode, std::move(source), clock_.unix_seconds()}));
    logger.info("金库还原完成: imported={} overwritten={} skipped={} mail_accounts={} failed={}", summary.imported,
                summary.overwritten, summary.skipped, summary.mail_accounts, summary.failed);
    // Emitted once, after the transaction has returned, so listeners see the merged rows. A merge
    // that fails has already left at the TRY above and emits nothing.
    credentials_.kinds_changed.emit();
    return summary;
}

Result<ImportSummary> Backups::import_from(const fs::path& file, const Secret& passphrase, DuplicateMode mode) {
    const auto opened = TRY(open_file(file, O_RDONLY));
    TRY(check_backup_size(TRY(size_of(opened))));
    // Reads one byte more than allowed: a file that grew after the size check arrives with
    // max_backup_size + 1 bytes and is refused by open_backup_file, instead of being cut off at
    // the limit. The path becomes the source named in remarks.
    return restore_backup(TRY(read_up_to(opened, max_backup_size + 1)), passphrase, mode, file);
}

Result<ImportSummary> Backups::merge(const BackupBundle& bundle, BundleMerge::Options options) {
    const auto key = encryption_.vault_key();
    // Failures of single items are collected in the summary and not returned, so the transaction
    // doesn't see them as an error.
    return db_.transaction([&] { return BundleMerge(db_, key, folders_, history_, std::move(options)).run(bundle); });
}

}  // namespace tavik::maintenance
