#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "crypto/secret.h"
#include "vault/password_history.h"

// A backup is one JSON file around a bundle that is sealed with a passphrase alone, so it opens on any machine.
namespace tavik::maintenance {

struct BackupCredential {
    std::string name;
    /// A text, so that a kind from a newer version costs one credential and not the whole backup.
    std::string kind;
    Secret value;
    std::optional<std::string> account;
    std::optional<std::string> remark;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::vector<std::string>> allowed_capabilities;
    std::optional<int64_t> expires_at;
    std::optional<std::string> folder_id;
    /// Oldest first.
    std::vector<vault::PastPassword> history;
};
TAVIK_RECORD(BackupCredential, name, kind, value, account, remark, tags, allowed_capabilities, expires_at, folder_id,
             (history, defaulted, omit_empty))

struct BackupMailAccount {
    std::string email;
    std::optional<std::string> display_name;
    std::string credential_name;
    std::string imap_host;
    uint16_t imap_port = 0;
    std::string smtp_host;
    uint16_t smtp_port = 0;
    bool use_ssl = true;
    bool enabled = true;
    std::optional<std::string> signature;
};
TAVIK_RECORD(BackupMailAccount, email, display_name, credential_name, imap_host, imap_port, smtp_host, smtp_port,
             use_ssl, enabled, signature)

/// The ids mean something inside the bundle only.
struct BackupFolder {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;
    int64_t sort_order = 0;
};
TAVIK_RECORD(BackupFolder, id, name, parent_id, (sort_order, defaulted))

struct BackupBundle {
    int64_t exported_at = 0;
    uint64_t credential_count = 0;
    std::vector<BackupCredential> credentials;
    std::vector<BackupMailAccount> mail_accounts;
    std::vector<BackupFolder> folders;
};
TAVIK_RECORD(BackupBundle, exported_at, credential_count, credentials, (mail_accounts, defaulted), (folders, defaulted))

inline constexpr uint64_t max_backup_size = 64 * 1024 * 1024;

Status check_backup_size(uint64_t size);
/// The rule for new backups; an existing one opens with whatever it was made with.
Status check_backup_passphrase(const Secret& passphrase);

Result<std::string> seal_backup_bundle(const BackupBundle& bundle, const Secret& passphrase);
Result<BackupBundle> open_backup_file(std::string_view bytes, const Secret& passphrase);

}  // namespace tavik::maintenance
