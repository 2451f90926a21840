#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crypto/secret.h"
#include "folder_lock/ledger.h"
#include "folder_lock/volume/volume.h"

// Turning a volume back into plain files. Each file is decrypted into a staging file beside its place, checked
// against its recorded size, and only then renamed to its name, which must still be free: nothing that is
// there is ever overwritten, and a cut-off restore leaves no half-written file under a real name.
namespace tavik::folder_lock {

struct RestoreStats {
    uint64_t files = 0;
    uint64_t directories = 0;
    uint64_t bytes = 0;
    uint64_t kept = 0;  ///< Taken names whose live file was kept.
};

/// Nothing when the folder may receive a restore: absent, or without a regular file outside the folders that a rule
/// excludes, at any depth. Otherwise why not, naming up to five files.
std::optional<std::string> check_unlock_target(const fs::path& target, const std::vector<ExcludeRule>& rules);

/// Index names and blob ids must each be one plain component, so that no index can write outside the target.
/// The target's file system is flushed at the end. With `keep_existing` a name that is taken keeps what is there (the
/// live files of an unlocked folder win); otherwise it fails the restore.
Result<RestoreStats> restore_volume_files(const Secret& key, const fs::path& cipher_root, const fs::path& target,
                                          const ProgressSink& progress, bool keep_existing = false);

/// Whether every file of the volume is at its place under `target`, with its recorded size unless `any_size`: what
/// must hold before the volume may go.
Result<bool> restored_whole(const Secret& key, const fs::path& cipher_root, const fs::path& target,
                            bool any_size = false);

}  // namespace tavik::folder_lock
