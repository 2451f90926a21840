/*
 * Declares the preview and the import of a Bitwarden export together with the figures they return.
 * BitwardenImport works on a database, key source, credentials and folders owned elsewhere, and
 * keeps no state of its own between runs.
 */
#pragma once

#include "maintenance/folders.h"
#include "maintenance/imports/bitwarden_items.h"

namespace tavik::maintenance {

// Taken without a password, so a protected export shows `encrypted` as true and its counts as
// zero.
struct ImportPreview {
    bool encrypted = false;
    uint64_t total_items = 0;
    uint64_t login_count = 0;
    uint64_t secure_note_count = 0;
    // The items that are neither logins nor secure notes; the three kinds add up to `total_items`.
    uint64_t unsupported_count = 0;
    uint64_t folder_count = 0;
};
TAVIK_RECORD(ImportPreview, encrypted, total_items, login_count, secure_note_count, unsupported_count, folder_count)

struct ImportReport {
    uint64_t imported = 0;
    /// Includes `unsupported_skipped`.
    uint64_t skipped = 0;
    uint64_t failed = 0;
    uint64_t folders_created = 0;
    // Together with `note_imported` this makes up `imported`.
    uint64_t login_imported = 0;
    uint64_t note_imported = 0;
    uint64_t unsupported_skipped = 0;
    std::vector<std::string> warnings;
};
TAVIK_RECORD(ImportReport, imported, skipped, failed, folders_created, login_imported, note_imported,
             unsupported_skipped, warnings)

Result<ImportPreview> preview_bitwarden(const fs::path& file);

/// Brings in an export's logins and secure notes. No credential that exists is ever changed.
class BitwardenImport {
public:
    BitwardenImport(store::Database& db, const vault::EncryptionService& encryption, vault::Credentials& credentials,
                    Folders& folders)
        : db_(db), encryption_(encryption), credentials_(credentials), folders_(folders) {}

    // The password matters for a protected export alone; a plain one is read without looking at
    // it.
    Result<ImportReport> run(const fs::path& file, DuplicateMode mode, const std::optional<Secret>& password);

private:
    /// From the export's ids to the vault's.
    using FolderIds = std::map<std::string, Folders::Parent>;

    Result<ImportReport> store_all(const BwExport& source, DuplicateMode mode);
    FolderIds create_folders(const std::vector<BwFolder>& folders, ImportReport& report);
    Result<Folders::Parent> create_levels(std::string_view path, ImportReport& report);
    // Returns no error: what became of the item shows in the report.
    void store_item(const vault::VaultKey& key, const BwItem& item, NameChooser& names, const FolderIds& folder_ids,
                    ImportReport& report);

    // These are references, so the four objects must outlive this one.
    store::Database& db_;
    const vault::EncryptionService& encryption_;
    vault::Credentials& credentials_;
    Folders& folders_;
};

}  // namespace tavik::maintenance
