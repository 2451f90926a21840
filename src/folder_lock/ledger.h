#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "base/signals.h"
#include "folder_lock/policy/rules.h"
#include "folder_lock/volume/volume.h"
#include "store/database.h"

// The ledger of locked folders: one live row of `locked_folders` for each folder, read into `LockedFolder`. Rows
// are soft-deleted, and a deleted row is invisible to every operation.
namespace tavik::folder_lock {

enum class LockMode { Mount, Archive };
TAVIK_ENUM(LockMode, "mount", "archive")

enum class LockedFolderState { Pending, Locked, Unlocked, Processing, Error };
TAVIK_ENUM(LockedFolderState, "pending", "locked", "unlocked", "processing", "error")

/// Leaves out, at any depth, each folder whose own name equals the pattern, ASCII letters compared without case.
struct ExcludeRule {
    std::string pattern;
    bool enabled = false;

    bool operator==(const ExcludeRule&) const = default;
};
TAVIK_RECORD(ExcludeRule, pattern, enabled)

bool excluded_by(std::string_view folder_name, const std::vector<ExcludeRule>& rules);
std::string exclude_rules_to_json(const std::vector<ExcludeRule>& rules);

struct LockedFolder {
    std::string id;
    std::string display_name;
    std::string mount_point;
    std::string cipher_root;
    LockMode mode = LockMode::Archive;
    int32_t format_version = 1;
    LockedFolderState state = LockedFolderState::Pending;
    PolicyMode policy_mode = PolicyMode::Off;
    std::vector<ExcludeRule> exclude_rules;
    bool decoy_enabled = false;
    int64_t size_bytes = 0;
    int64_t file_count = 0;
    std::optional<std::string> recovery_exported_at;
    std::optional<std::string> last_unlocked_at;
    std::string created_at;
    std::string updated_at;
    std::string key_salt;  ///< Never sent.
    /// What the volume's quarantine holds, which the page shows as the folder's notice: read from the volume for the
    /// page, never stored.
    std::optional<QuarantineSummary> quarantine;
};
TAVIK_CAMEL_RECORD(LockedFolder, id, display_name, mount_point, cipher_root, mode, format_version, state, policy_mode,
                   exclude_rules, decoy_enabled, size_bytes, file_count, recovery_exported_at, last_unlocked_at,
                   created_at, updated_at, (quarantine, omit_empty, defaulted))

/// INVALID_INPUT "「{}」正在处理中，请等当前操作完成" for a folder in processing.
Status ensure_not_processing(const LockedFolder& folder);

class FolderLedger {
public:
    explicit FolderLedger(store::Database& db) : db_(db) {}

    /// Newest first.
    Result<std::vector<LockedFolder>> list() const;
    Result<std::optional<LockedFolder>> load(std::string_view id) const;
    /// NOT_FOUND "加锁记录不存在: {}" when there is no live row.
    Result<LockedFolder> get(std::string_view id) const;
    Result<std::optional<LockedFolder>> find_by_mount_point(std::string_view mount_point) const;

    /// Fails on a live row of the same mount point.
    Status insert(const LockedFolder& folder);
    /// Stamps `last_unlocked_at` when the state is unlocked.
    Status set_state(std::string_view id, LockedFolderState state);
    /// Changes the state only from `from`, and says whether it did: the one step that claims a folder for a run.
    Result<bool> change_state(std::string_view id, std::span<const LockedFolderState> from, LockedFolderState to);
    Status update_stats(std::string_view id, int64_t file_count, int64_t size_bytes);
    Status update_policy(std::string_view id, PolicyMode policy, const std::vector<ExcludeRule>& rules, bool decoys);
    /// Whether a live row was marked.
    Result<bool> soft_delete(std::string_view id);

    /// After each write that added, removed or moved a folder to another state.
    Signal<> changed;

private:
    store::Database& db_;
};

}  // namespace tavik::folder_lock
