#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "encrypted_files/keys.h"
#include "folder_lock/cipher_folder_work.h"
#include "folder_lock/decoys.h"
#include "folder_lock/ledger.h"
#include "folder_lock/mounter.h"
#include "folder_lock/volume/lock_walk.h"
#include "folder_lock/volume/restore.h"
#include "folder_lock/volume/volume.h"

// The folder-lock service in archive mode: registration, the lock run with its resume and relock, unlocking,
// verification and repair, recovery with the recovery key alone, and removal. A run claims its folder by switching
// the ledger state to processing in one statement; plaintext is deleted only once every cipher folder of the run is
// flushed, and only where it still is what was encrypted. What reaches a cipher folder for a command waits for it no
// longer than `cipher_patience`, since a cipher folder may lie on a share that stopped answering.
namespace tavik::folder_lock {

struct CreateLockInput {
    std::string path;
    std::optional<std::string> display_name;
    LockMode mode = LockMode::Archive;
    std::vector<ExcludeRule> exclude_rules;
    bool decoy_enabled = false;
};
TAVIK_CAMEL_RECORD(CreateLockInput, path, display_name, mode, exclude_rules, decoy_enabled)

struct CreateLockResult {
    LockedFolder folder;
    std::optional<std::string> recovery_key;
};
TAVIK_CAMEL_RECORD(CreateLockResult, folder, recovery_key)

struct BackendStatus {
    bool archive_available = true;
    bool mount_available = false;
    std::optional<std::string> driver_version;
    std::string message;
    bool mount_supported_on_platform = true;
};
TAVIK_CAMEL_RECORD(BackendStatus, archive_available, mount_available, driver_version, message,
                   mount_supported_on_platform)

/// What the start-up reconcile did, by display name.
struct StartReconcile {
    std::vector<std::string> mounted;
    std::vector<std::string> corrected;
};

/// A mount that could not be unmounted, since something there is still open, with why.
struct StillMounted {
    LockedFolder folder;
    AppError error;
    FolderMount mount;
};

/// Eight folder names that builds and package managers fill, offered as exclude rules.
std::vector<ExcludeRule> default_excludes();

/// How long a command waits for a folder's cipher folder to answer, from when the work there began, before it tells the
/// page that the folder can't be reached.
inline constexpr Duration cipher_patience = std::chrono::seconds(5);

class FolderLockService {
public:
    /// `protected_folders` are the program's data and the keyring's: no folder that holds one can be locked.
    /// Without a `mounter` only archive mode is offered.
    FolderLockService(store::Database& db, const vault::EncryptionService& encryption,
                      std::vector<fs::path> protected_folders, const Clock& clock, VolumeMounter* mounter = nullptr);

    /// Why the path can't be locked, or nothing. By whole components after resolving links.
    Result<std::optional<std::string>> check_lockable_path(const fs::path& path) const;
    Result<LockPreview> preview(std::string_view path, const std::vector<ExcludeRule>& rules) const;
    Result<CreateLockResult> create(const CreateLockInput& input);
    Status confirm_recovery(std::string_view id);
    Status export_recovery_file(std::string_view id, std::string_view recovery_key, const fs::path& destination);

    Result<LockedFolder> lock(std::string_view id, const ProgressSink& progress);
    Result<LockedFolder> resume(std::string_view id, const ProgressSink& progress);
    Result<LockedFolder> relock(std::string_view id, const ProgressSink& progress);
    Result<LockedFolder> unlock(std::string_view id, const ProgressSink& progress);

    Result<VerifyReport> verify(std::string_view id, const ProgressSink& progress);
    Result<RepairReport> repair(std::string_view id, const ProgressSink& progress);
    /// Removes what the volume's quarantine holds, once the person has seen it there: nothing else ever reads it.
    Result<LockedFolder> clear_quarantine(std::string_view id);

    /// The number of files restored. Works on any volume, registered or not, and leaves it as it is.
    Result<uint64_t> recover(const fs::path& cipher_root, std::string_view recovery_key, const fs::path& decrypt_to,
                             const ProgressSink& progress);
    /// Ends the protection: the files go back to `decrypt_to` or the folder's own place, then the volume goes.
    Status remove(std::string_view id, const std::optional<fs::path>& decrypt_to, const ProgressSink& progress);

    /// The folder as the page shows it, with what its volume's quarantine holds; refused as unavailable while its
    /// cipher folder doesn't answer.
    Result<LockedFolder> shown(std::string_view id);
    /// Every folder so; one whose cipher folder doesn't answer is shown as its record says, without its quarantine.
    Result<std::vector<LockedFolder>> shown_all();
    /// With what its volume's quarantine holds, when its cipher folder answers in time.
    LockedFolder with_quarantine(LockedFolder folder);

    /// At start: a run that a crash cut off is in processing, and becomes error so that it can be resumed; a mount
    /// that an ended program left is cleared, and its folder locked, or mounted again when `may_mount`, automatic
    /// mounting is on and the folder admits only the programs of its allow-list. A list that can't be read is
    /// logged and corrects nothing. Each folder in mount mode is settled on a thread of its own, since each reaches its
    /// cipher folder: one on a share that stopped answering holds up neither the start nor another folder, and is
    /// settled once the share answers; until then its commands wait for it as long as `cipher_patience` allows.
    /// `then` gets what was done once every folder is settled, on the thread that settled the last.
    void begin_reconcile(bool may_mount, std::function<void(const StartReconcile&)> then);
    /// The same, waiting until every folder is settled.
    StartReconcile reconcile_at_start(bool may_mount = false);
    /// Whether everything that reached a cipher folder on a thread of its own (a folder settled at start, a look at a
    /// quarantine) ended within `within`: one left behind uses this service, which must then outlive the process.
    bool cipher_work_ends_within(Duration within) const { return work_.end_within(within); }

    struct MountedLock {
        std::vector<LockedFolder> locked;
        /// Something there is still open: they stay unlocked, with why.
        std::vector<StillMounted> still_mounted;
    };
    /// Locks every mounted folder (the app locked, a drive came, the program ends), or only the mounts of `only`: a
    /// folder mounted again since is left as it is. One caller at a time, so that two occasions never unmount the
    /// same folder at once. A folder that was unmounted counts as locked even when its record could not be brought
    /// up to date: nothing serves it any more.
    MountedLock lock_mounted_folders(const std::optional<std::vector<FolderMount>>& only = std::nullopt,
                                     WhenBusy when_busy = WhenBusy::WaitAMoment);
    /// The records of the mounted folders.
    std::vector<LockedFolder> mounted_folders() const;
    /// The same for the occasions that only report what was locked: each folder still in use is logged.
    std::vector<LockedFolder> lock_all_folders();

    struct IdleLock {
        uint32_t minutes = 0;
        std::vector<LockedFolder> locked;
        std::vector<StillMounted> still_mounted;
    };
    /// Locks the mounted folders once no mounted file was used for the minutes of `folder_lock.idle_lock_minutes`.
    IdleLock lock_idle_folders();

    BackendStatus backend_status() const;
    FolderLedger& ledger() { return ledger_; }

private:
    /// What a start's reconcile did so far, and what it does once the last folder is settled.
    struct Reconciling {
        std::mutex mutex;
        StartReconcile done;
        size_t left = 1;  ///< The folders still being settled, and the one that began them.
        std::function<void(const StartReconcile&)> then;

        void note(std::vector<std::string> StartReconcile::*list, const std::string& name);
        void finish_one();
    };
    void settle_at_start(const LockedFolder& folder, bool may_mount, Reconciling& reconciling);

    /// The folder's record once nothing under way reaches its cipher folder; refused as unavailable while something
    /// still does past `cipher_patience`.
    Result<LockedFolder> answering(std::string_view id);
    Failure unanswered(const LockedFolder& folder) const;

    Result<LockedFolder> run_lock(const LockedFolder& folder, const ProgressSink& progress);
    Result<Secret> volume_key(const LockedFolder& folder);
    Result<LockedFolder> fail_run(const LockedFolder& folder, const AppError& error);
    Status refuse_target_in_volume(const fs::path& target, const fs::path& cipher_root) const;
    void plant(const LockedFolder& folder, const Secret& key, std::string_view failure_text);
    Status finish_locked(const LockedFolder& folder, const Secret& key);
    Result<LockedFolder> mount(const LockedFolder& folder, Secret key);
    /// Whether the freshly locked volume is served again; a mount that fails is logged and the folder stays locked.
    Result<bool> mount_after_lock(const LockedFolder& folder, const Secret& key);
    Result<LockedFolder> unmount(const LockedFolder& folder);
    /// What follows a successful unmount: the volume's index settled, the record locked, the decoys planted.
    Result<LockedFolder> settle_unmounted(const LockedFolder& folder);
    Status refuse_mounted(const LockedFolder& folder) const;
    Status refuse_mount_obstacles(const LockedFolder& folder) const;
    bool mounted(const LockedFolder& folder) const;
    /// Whether that very mount still serves its folder.
    bool serves(const FolderMount& mount) const;

    store::Database& db_;
    FolderLedger ledger_;
    encrypted_files::FileLockKeys keys_;
    store::Settings settings_;
    std::vector<fs::path> protected_folders_;
    const Clock& clock_;
    VolumeMounter* mounter_;
    std::mutex unmounting_;
    CipherFolderWork work_{cipher_patience};

    /// One folder's part of `lock_mounted_folders`: nothing when another mount, or none, serves it now.
    std::optional<std::variant<LockedFolder, StillMounted>> lock_mounted(const FolderMount& mount, WhenBusy when_busy);
};

}  // namespace tavik::folder_lock
