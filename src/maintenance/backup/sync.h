#pragma once

#include "maintenance/backup/backups.h"
#include "maintenance/backup/webdav.h"
#include "store/settings.h"

namespace tavik::maintenance {

struct SyncConfig {
    std::string url;
    std::string username;
    std::string remote_dir;
    bool has_password = false;
    std::string filename{remote_file_name};
};
TAVIK_RECORD(SyncConfig, url, username, remote_dir, has_password, filename)

struct SyncConfigInput {
    std::string url;
    std::string username;
    std::string remote_dir;
    /// The stored one stands when this is absent or empty.
    std::optional<Secret> password;

    bool has_password() const { return password && !password->empty(); }
};
TAVIK_RECORD(SyncConfigInput, url, username, (remote_dir, defaulted), password)

/// Keeps a copy of the backup on the user's WebDAV server. Nothing moves unless the user asks.
class Sync {
public:
    Sync(store::Database& db, const vault::EncryptionService& encryption, Backups& backups, const net::HttpClient& http)
        : db_(db), settings_(db), encryption_(encryption), backups_(backups), http_(http) {}

    Result<SyncConfig> config() const;
    Result<SyncConfig> configure(const SyncConfigInput& input);

    /// Tries the stored settings, or unsaved ones.
    Status test_connection(const std::optional<SyncConfigInput>& unsaved, std::stop_token stop) const;
    Result<SyncPreview> preview(std::stop_token stop) const;
    /// Returns the number of bytes uploaded.
    Result<uint64_t> push(const Secret& passphrase, std::stop_token stop) const;
    Result<ImportSummary> pull(const Secret& passphrase, DuplicateMode mode, std::stop_token stop);

private:
    Result<Secret> load_password() const;
    Result<WebDavConnection> connect(std::stop_token stop) const;
    Result<WebDavConnection> connect_with(const SyncConfigInput& input, std::stop_token stop) const;

    store::Database& db_;
    store::Settings settings_;
    const vault::EncryptionService& encryption_;
    Backups& backups_;
    const net::HttpClient& http_;
};

}  // namespace tavik::maintenance
