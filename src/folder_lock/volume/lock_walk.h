#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypto/secret.h"
#include "folder_lock/ledger.h"
#include "folder_lock/volume/volume.h"
#include "folder_lock/volume/volume_files.h"

// The walks of a lock run over the plain folder: the scan that counts what a lock would take, the encryption into the
// volume, and the removal of exactly the plaintext that was encrypted. Links, FIFOs, sockets and devices stay where
// they are and are never opened; folders of another mount and excluded folders are left whole.
namespace tavik::folder_lock {

/// Left by a restore or a removal that was cut off; never a user's file, and its blob is still in the volume.
inline constexpr std::string_view restore_staging_prefix = ".tvk-restore-";

struct ExcludedDir {
    std::string rel_path;
    int64_t file_count = 0;
    int64_t size_bytes = 0;
};
TAVIK_CAMEL_RECORD(ExcludedDir, rel_path, file_count, size_bytes)

struct LockPreview {
    int64_t file_count = 0;
    int64_t size_bytes = 0;
    std::vector<ExcludedDir> excluded;
    bool eligible = false;
    std::optional<std::string> reason;
};
TAVIK_CAMEL_RECORD(LockPreview, file_count, size_bytes, excluded, eligible, reason)

LockPreview refused_preview(std::string reason);

/// Ineligible with a reason when the folder is missing, not a folder, or holds a name that is not UTF-8, which the
/// index can't carry.
Result<LockPreview> scan_folder(const fs::path& path, const std::vector<ExcludeRule>& rules);

/// What a lock run would leave in the folder or could not serve once the folder is mounted, which needs an empty
/// folder to mount on: links and other special files, excluded folders, folders of other mounts, and files larger
/// than `largest_file`. The first five, relative, each with why.
Result<std::vector<std::string>> mount_mode_obstacles(const fs::path& path, const std::vector<ExcludeRule>& rules,
                                                      uint64_t largest_file);

/// What one lock run encrypted, by plain relative path, to be compared before anything is deleted.
struct EncryptedTree {
    std::map<std::string, FileIdentity> files;
    std::set<std::string> folders;
    uint64_t bytes = 0;
};

struct EncryptOptions {
    std::vector<ExcludeRule> rules;
    /// Drops the entries of names that the folder no longer holds: a run from an unlocked folder, never a resume.
    bool prune = false;
    uint64_t total = 0;
    const ProgressSink* progress = nullptr;
};

/// Every index is saved, and its folder flushed, after the blobs it names, and the volume's file system is flushed
/// at the end; a file that changed while it was read fails the run and is kept.
Result<EncryptedTree> encrypt_tree(const Secret& key, const fs::path& source, const fs::path& cipher_root,
                                   const EncryptOptions& options);

/// Deletes each file that still is what was encrypted, and each folder of the run that is empty then. A file that
/// is new or changed is kept, and then the step fails naming it.
Status remove_plaintext(const fs::path& source, const EncryptedTree& tree, const std::vector<ExcludeRule>& rules);

/// Visits each regular file below the folder that a lock would take: outside the excluded folders and the folders of
/// another mount, links not followed. `visit` returns false to end the walk.
Status for_each_lockable_file(const fs::path& folder, const std::vector<ExcludeRule>& rules,
                              const std::function<bool(const std::string& relative, const struct stat&)>& visit);

/// Whether a folder still holds something to encrypt: a file, a link, or a folder that no rule excludes.
Result<bool> holds_plaintext(const fs::path& folder, const std::vector<ExcludeRule>& rules);

}  // namespace tavik::folder_lock
