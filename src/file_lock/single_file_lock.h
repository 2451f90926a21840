#pragma once

#include "commands/command_table.h"
#include "commands/events.h"
#include "encrypted_files/keys.h"
#include "file_lock/single_files.h"
#include "gate/local_paths.h"
#include "gate/tool.h"
#include "platform/opener.h"

namespace tavik::file_lock {

struct FileLockStatus {
    bool recovery_exported = false;
    uint64_t file_count = 0;
};
TAVIK_CAMEL_RECORD(FileLockStatus, recovery_exported, file_count)

/// The single-file ledger and its recovery key. The recovery file seals the single-file key under a recovery key that
/// is shown once and never stored.
class SingleFileLock {
public:
    /// Containers and plaintext are written in private folders noted in `staging`.
    SingleFileLock(store::Database& db, encrypted_files::FileLockKeys& keys, fs::path app_data,
                   platform::Opener& opener, const Events& events, StagingRecords staging = {})
        : db_(db),
          keys_(keys),
          files_(db),
          app_data_(std::move(app_data)),
          opener_(opener),
          events_(events),
          staging_(std::move(staging)) {}

    const LockedFiles& files() const { return files_; }
    encrypted_files::FileLockKeys& keys() const { return keys_; }
    const StagingRecords& staging() const { return staging_; }
    bool recovery_exported() const;

    Result<FileLockStatus> status() const;
    /// A new key, which alone opens the recovery file from now on; it must be confirmed again.
    Result<std::string> setup_recovery();
    Status confirm_recovery();
    Status open(const std::string& id);
    Status forget(const std::string& id);

    Result<std::vector<LockedFile>> encrypt(const std::vector<std::string>& paths);
    Result<std::string> decrypt(const std::string& id);
    Result<std::string> decrypt_path(const std::string& path);
    Result<LockedFile> reencrypt(const std::string& id);
    /// Needs neither the vault nor the ledger.
    Result<uint64_t> recover(const Secret& recovery_key, const std::string& cipher_path,
                             const std::optional<std::string>& dest_path) const;

    fs::path recovery_file() const { return app_data_ / "file-locks" / ".tvk-recovery"; }

private:
    Status require_recovery() const;

    store::Database& db_;
    encrypted_files::FileLockKeys& keys_;
    mutable LockedFiles files_;
    fs::path app_data_;
    platform::Opener& opener_;
    const Events& events_;
    StagingRecords staging_;
};

void register_file_lock_commands(CommandTable& table, SingleFileLock& lock);
std::vector<gate::Builtin> file_lock_tools(SingleFileLock& lock, const gate::LocalPaths& paths);

}  // namespace tavik::file_lock
