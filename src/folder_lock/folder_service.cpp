/*
 * Takes an encrypted folder from creation through lock runs, unlocks and mounts to its removal.
 * The ledger keeps the state, and the change to Processing is the claim that holds two runs apart;
 * a run that fails leaves Error, from which `resume` carries on. Operations on a volume by id
 * begin with `answering`, which waits for start-up work on that folder. Lock runs, restores and
 * checks replay the index journal before they rely on the indexes. Decoys go before real files
 * come back, and are planted only once the folder counts as locked.
 */
#include "folder_lock/folder_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "base/log.h"
#include "base/random.h"
#include "base/tasks.h"
#include "base/text.h"
#include "encrypted_files/recovery.h"
#include "folder_lock/policy/occupancy.h"
#include "folder_lock/settings.h"
#include "folder_lock/volume/deep_paths.h"
#include "folder_lock/volume/journal.h"
#include "folder_lock/volume/volume_files.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::service"};
constexpr std::string_view recovery_exported_setting = "folder_lock.recovery_exported_at";
constexpr size_t longest_recovery_file = 4096;

constexpr std::string_view mount_unavailable =
    "虚拟盘模式还不能用：本版本尚未提供 FUSE 挂载，请选择归档模式加密文件夹。";

/// Trees of the system, whose files belong to the operating system and its packages.
constexpr std::string_view system_trees[] = {"/bin",    "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64",
                                             "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr",   "/var"};

/// With links resolved; a path that does not exist yet keeps its missing tail as given.
fs::path resolved(const fs::path& path) {
    // Errors are dropped on purpose: an empty result falls back to the path as given, normalized.
    // With `/home/u/link` pointing to `/data`, `/home/u/link/new` becomes `/data/new` even if
    // `new` doesn't exist.
    std::error_code ignored;
    auto result = fs::weakly_canonical(fs::absolute(path, ignored), ignored);
    return result.empty() ? path.lexically_normal() : result;
}

bool overlaps(const fs::path& a, const fs::path& b) {
    // Containment counts both ways, because locking a parent would take the inner folder along:
    // `/home/u` and `/home/u/docs` overlap whichever is named first.
    return is_within(a, b) || is_within(b, a);
}

bool is_real_folder(const fs::path& path) {
    // `lstat` doesn't follow links, so a link to a folder is not a real folder, and neither is a
    // missing path.
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string now_text(const Clock& clock) {
    return format_local(clock.unix_seconds(), "%Y-%m-%d %H:%M:%S").value_or("");
}

/// A relative path would be taken from wherever the program happens to run.
Status require_absolute(const fs::path& path) {
    if (is_absolute_path(path.native())) return {};
    return invalid_input("路径必须是绝对路径: {}", path);
}

void report(const ProgressSink& progress, VolumeProgress update) {
    // The sink may be empty; progress is then skipped.
    if (progress) progress(update);
}

}  // namespace

std::vector<ExcludeRule> default_excludes() {
    std::vector<ExcludeRule> rules;
    for (const auto* name : {"node_modules", "target", "dist", "build", "__pycache__", ".venv", ".next", "vendor"}) {
        rules.push_back({name, true});
    }
    return rules;
}

FolderLockService::FolderLockService(store::Database& db, const vault::EncryptionService& encryption,
                                     std::vector<fs::path> protected_folders, const Clock& clock,
                                     VolumeMounter* mounter)
    : db_(db), ledger_(db), keys_(db, encryption), settings_(db), clock_(clock), mounter_(mounter) {
    // Resolved once here, since `check_lockable_path` compares them with a resolved path; an
    // unresolved link would never match.
    for (const auto& folder : protected_folders) protected_folders_.push_back(resolved(folder));
}

// Three answers: an error means that the check itself failed, a text is the reason for a refusal,
// and none means that the folder can be locked.
Result<std::optional<std::string>> FolderLockService::check_lockable_path(const fs::path& path) const {
    const auto real = resolved(path);
    if (real == "/") return std::string("不能对整个磁盘根目录加锁");
    for (const auto tree : system_trees) {
        // One direction is enough here. Each tree lies directly under `/`, so the only folder that
        // could contain one is the root, which is refused above.
        if (is_within(real, fs::path(tree))) return fmt::format("不能对系统目录加锁: {}", path);
    }
    for (const auto& folder : protected_folders_) {
        if (overlaps(real, folder)) return fmt::format("不能对存放 Tavik 数据或钥匙串的目录加锁: {}", path);
    }
    for (const auto& folder : TRY(ledger_.list())) {
        const fs::path mount_point = folder.mount_point;
        if (real == mount_point) return std::string("该文件夹已被加锁");
        // Both places of a locked folder count: the one the user sees and the one that holds its
        // volume.
        if (overlaps(real, mount_point) || overlaps(real, fs::path(folder.cipher_root))) {
            return fmt::format("与已加锁的文件夹重叠: {}", folder.mount_point);
        }
    }
    return std::nullopt;
}

Result<LockPreview> FolderLockService::preview(std::string_view path, const std::vector<ExcludeRule>& rules) const {
    // A refusal is a normal preview that carries the reason; only a failed ledger read or scan
    // comes back as an error.
    if (const auto relative = require_absolute(fs::path(path)); !relative)
        return refused_preview(relative.error().text);
    const auto real = resolved(fs::path(path));
    if (TRY(ledger_.find_by_mount_point(real.native()))) return refused_preview("该文件夹已被加锁");
    if (auto refusal = TRY(check_lockable_path(real))) return refused_preview(std::move(*refusal));
    return scan_folder(real, rules);
}

Result<CreateLockResult> FolderLockService::create(const CreateLockInput& input) {
    if (input.mode == LockMode::Mount) {
        // Asked before anything is created, so a missing mount backend leaves no volume folder and
        // no ledger row behind.
        const auto backend = backend_status();
        if (!backend.mount_available) return fail(AppError{ErrorKind::BackendUnavailable, backend.message});
    }
    TRY(require_absolute(fs::path(input.path)));
    // From here on only the resolved path is used. The ledger and later comparisons thus see one
    // spelling of the folder, whatever links the user came through.
    const auto mount_point = resolved(fs::path(input.path));
    if (!is_real_folder(mount_point)) return invalid_input("目标不是文件夹: {}", input.path);
    if (TRY(ledger_.find_by_mount_point(mount_point.native()))) return invalid_input("该文件夹已被加锁");
    if (auto refusal = TRY(check_lockable_path(mount_point))) return invalid_input("{}", *refusal);
    if (!mount_point.has_filename() || !mount_point.has_parent_path()) {
        return folder_lock_error("无法从 {} 取出目录名", mount_point);
    }

    LockedFolder folder;
    folder.id = new_uuid();
    // The volume key is got from the id and this salt, so both have to be kept in the ledger for
    // as long as the volume exists.
    folder.key_salt = random_bytes(32);
    folder.mount_point = mount_point.native();
    // The volume becomes a sibling: for `/home/u/docs` it lies in `/home/u`, named `docs` plus the
    // suffix. It is outside the folder, so a lock run never meets its own output.
    folder.cipher_root =
        (mount_point.parent_path() / (mount_point.filename().native() + std::string(volume_suffix))).native();
    folder.display_name = input.display_name.value_or(mount_point.filename().native());
    folder.mode = input.mode;
    folder.state = LockedFolderState::Pending;
    folder.exclude_rules = input.exclude_rules;
    folder.decoy_enabled = input.decoy_enabled;

    // A plain `mkdir` both creates and tests in one step. An existing folder is never taken over,
    // as it may hold the only copy of earlier files.
    if (mkdir(folder.cipher_root.c_str(), private_folder_mode) != 0) {
        if (errno == EEXIST) {
            return invalid_input(
                "旁边已存在 {} —— 里面可能是之前的密文卷。请先确认它是否还有用：有用就换个目录加密，"
                "没用就先删掉它。",
                folder.cipher_root);
        }
        return os_error(errno);
    }
    TRY(sync_folder(mount_point.parent_path()));
    const auto key = TRY(keys_.folder_volume_key(folder.id, folder.key_salt));
    const auto recovery = TRY(keys_.recovery_master_key());
    // Written before the ledger row, so a folder that the ledger knows already has the file that
    // `recover` needs to open its volume.
    TRY(create_file_atomically(fs::path(folder.cipher_root) / recovery_file_name,
                               TRY(encrypted_files::seal_recovery_blob(recovery, key))));
    TRY(ledger_.insert(folder));
    auto locked = TRY(ledger_.get(folder.id));
    CreateLockResult result{std::move(locked), std::nullopt};
    // The recovery key is handed out only while its export is still unconfirmed; later folders
    // come back without it.
    if (!keys_.recovery_exported()) result.recovery_key = encrypted_files::recovery_key_base32(recovery);
    return result;
}

Status FolderLockService::confirm_recovery(std::string_view id) {
    // The id only has to exist. The stamp is a single setting, so one confirmation holds for all
    // folders.
    TRY(ledger_.get(id));
    return settings_.set(recovery_exported_setting, now_text(clock_));
}

Status FolderLockService::export_recovery_file(std::string_view id, std::string_view recovery_key,
                                               const fs::path& destination) {
    // The ledger supplies the names and paths; the key text is written as the caller gave it.
    const auto folder = TRY(ledger_.get(id));
    const auto text = fmt::format(
        "Tavik 文件夹恢复密钥 / Tavik Folder Recovery Key\n================================================\n"
        "文件夹 / Folder      : {}\n原路径 / Path        : {}\n密文位置 / Ciphertext: {}\n创建时间 / Created   : {}\n\n"
        "请妥善保管，不要与密文存放在一起。\nKeep this safe and separate from the ciphertext.\n\n"
        "恢复密钥 / Recovery key:\n{}\n",
        folder.display_name, folder.mount_point, folder.cipher_root, now_text(clock_), recovery_key);
    return write_file_atomically(destination, text);
}

Result<Secret> FolderLockService::volume_key(const LockedFolder& folder) {
    return keys_.folder_volume_key(folder.id, folder.key_salt);
}

Result<LockedFolder> FolderLockService::fail_run(const LockedFolder& folder, const AppError& error) {
    logger.warn("操作失败 [{}]: {}", folder.display_name, error.message());
    // The caller gets the original error back. If even this state can't be stored, that failure is
    // returned instead and the row stays Processing, which `begin_reconcile` turns into Error at
    // the next start.
    TRY(ledger_.set_state(folder.id, LockedFolderState::Error));
    return fail(error);
}

void FolderLockService::plant(const LockedFolder& folder, const Secret& key, std::string_view failure_text) {
    if (!folder.decoy_enabled) return;
    // Failure is only logged: callers come here after the folder has been marked locked, and
    // missing decoys don't undo that.
    const auto planted = plant_decoys(key, folder.cipher_root, folder.mount_point);
    if (planted) {
        logger.info("已生成 {} 个伪装文件 [{}]", *planted, folder.display_name);
    } else {
        logger.warn("{} [{}]: {}", failure_text, folder.display_name, planted.error().message());
    }
}

Status FolderLockService::finish_locked(const LockedFolder& folder, const Secret& key) {
    // Counted before the state changes, so a volume whose indexes can't be read is not marked as
    // locked.
    const auto stats = TRY(volume_stats(key, folder.cipher_root));
    TRY(ledger_.update_stats(folder.id, static_cast<int64_t>(stats.files), static_cast<int64_t>(stats.bytes)));
    TRY(ledger_.set_state(folder.id, LockedFolderState::Locked));
    return {};
}

Result<LockedFolder> FolderLockService::lock(std::string_view id, const ProgressSink& progress) {
    const auto folder = TRY(answering(id));
    TRY(ensure_not_processing(folder));
    // Locking deletes the plaintext, so the recovery key must be confirmed as saved before the
    // first run.
    if (!keys_.recovery_exported()) {
        return folder_lock_error("请先导出并确认保存恢复密钥，否则忘记密码后文件将永久无法打开");
    }
    if (folder.state == LockedFolderState::Locked) return invalid_input("该文件夹已处于锁定状态");
    // These refusals come before `run_lock` claims the folder, so there is no state to put back.
    if (folder.mode == LockMode::Mount) {
        if (mounter_ == nullptr) return fail(AppError{ErrorKind::BackendUnavailable, std::string(mount_unavailable)});
        TRY(refuse_mounted(folder));
        TRY(refuse_mount_obstacles(folder));
    }
    return run_lock(folder, progress);
}

bool FolderLockService::mounted(const LockedFolder& folder) const {
    // Asks the mounter and not the ledger: after a crash the ledger may still say Unlocked with
    // nothing mounted.
    return mounter_ != nullptr && mounter_->is_mounted(folder.id);
}

bool FolderLockService::serves(const FolderMount& mount) const {
    if (mounter_ == nullptr) return false;
    const auto mounts = mounter_->mounts();
    // Compares the whole mount, not just the folder id, so a folder that was unmounted and mounted
    // again doesn't pass for the earlier mount.
    return std::ranges::find(mounts, mount) != mounts.end();
}

Status FolderLockService::refuse_mounted(const LockedFolder& folder) const {
    // A run over the mounted view would read the volume's files through it and then delete them there.
    if (folder.mode != LockMode::Mount || (folder.state != LockedFolderState::Unlocked && !mounted(folder))) return {};
    return invalid_input("「{}」正以虚拟盘模式挂载着，不能再次加密；要锁定它请用“锁定”（卸载）", folder.display_name);
}

Status FolderLockService::refuse_mount_obstacles(const LockedFolder& folder) const {
    // Nothing can stand in the way at a place that isn't a folder; `run_lock` reports the missing
    // source itself.
    if (!is_real_folder(folder.mount_point)) return {};
    const auto obstacles = TRY(mount_mode_obstacles(folder.mount_point, folder.exclude_rules, largest_mounted_file));
    if (obstacles.empty()) return {};
    return folder_lock_error(
        "虚拟盘模式无法加密「{}」：以下内容加密后会留在原处或无法挂载打开（解锁需要空目录，单个文件不能超过 "
        "256 MiB）：{}。请先移走它们，或改用归档模式。",
        folder.display_name, join(obstacles, "、"));
}

Result<LockedFolder> FolderLockService::mount(const LockedFolder& folder, Secret key) {
    // Callers have checked that `mounter_` exists and have cleared the decoys. The state follows
    // the mount, so a mount that fails never reads as unlocked.
    TRY(mounter_->mount(folder, std::move(key)));
    // The view stays served if this fails: the files are all in the volume, and the next start corrects the state.
    TRY(ledger_.set_state(folder.id, LockedFolderState::Unlocked));
    return ledger_.get(folder.id);
}

Result<LockedFolder> FolderLockService::unmount(const LockedFolder& folder) {
    // A folder marked Unlocked with no live mount skips this block and is simply settled, which
    // brings the ledger back in line.
    if (mounted(folder)) {
        if (auto unmounted = mounter_->unmount(folder.id); !unmounted) {
            // Still served, it is unlocked, and saying otherwise would be a lie. Gone though what it held didn't all
            // reach the volume, it is a lock that stopped midway, which a resume finishes.
            if (mounted(folder)) return fail(unmounted.error());
            return fail_run(folder, unmounted.error());
        }
    }
    auto settled = settle_unmounted(folder);
    if (!settled) return fail_run(folder, settled.error());
    return settled;
}

Result<LockedFolder> FolderLockService::settle_unmounted(const LockedFolder& folder) {
    const auto key = TRY(volume_key(folder));
    // The order matters: replaying first lets the stats count what was only in the journal, and
    // decoys wait until the mount point is a plain folder marked as locked. Errors go back to the
    // caller, which sets the Error state.
    TRY(replay_index_journal(key, folder.cipher_root));
    TRY(finish_locked(folder, key));
    plant(folder, key, "生成伪装文件失败");
    return ledger_.get(folder.id);
}

Result<LockedFolder> FolderLockService::run_lock(const LockedFolder& folder, const ProgressSink& progress) {
    const auto key = TRY(volume_key(folder));
    // Tested before the claim, so open files refuse the run and leave the state alone.
    if (!mounted(folder)) TRY(refuse_open_files(folder.mount_point, folder_holders(folder.mount_point)));
    // Unlocked must stay last: mount mode takes just the first two entries.
    static constexpr LockedFolderState startable[] = {LockedFolderState::Pending, LockedFolderState::Error,
                                                      LockedFolderState::Unlocked};
    // A mounted folder is unlocked: claiming only from the other states keeps a run and a mount apart.
    const std::span<const LockedFolderState> claimable =
        folder.mode == LockMode::Mount ? std::span(startable).first(2) : std::span(startable);
    // The change succeeds only from a claimable state. False means that another call moved the
    // folder after `folder` was read, so the row is read again to give the reason that fits now.
    if (!TRY(ledger_.change_state(folder.id, claimable, LockedFolderState::Processing))) {
        const auto now = TRY(ledger_.get(folder.id));
        TRY(ensure_not_processing(now));
        TRY(refuse_mounted(now));
        return invalid_input("该文件夹已处于锁定状态");
    }
    // Asked again after the claim, because a mount may have come up since `folder` was read. The
    // claim is handed back by restoring the earlier state.
    if (mounted(folder)) {
        TRY(ledger_.set_state(folder.id, folder.state));
        return invalid_input("「{}」正以虚拟盘模式挂载着，不能再次加密；要锁定它请用“锁定”（卸载）",
                             folder.display_name);
    }
    // The folder is claimed now, so a failure has to pass through `fail_run`; otherwise it would
    // stay Processing and be refused by later calls.
    if (const auto replayed = replay_index_journal(key, folder.cipher_root); !replayed) {
        return fail_run(folder, replayed.error());
    }
    const fs::path mount_point = folder.mount_point;
    // The lambda gathers the early returns of its steps into one outcome, so that a single
    // `fail_run` below covers them.
    const auto outcome = [&]() -> Status {
        if (!is_real_folder(mount_point)) return folder_lock_error("源目录不存在或不是文件夹: {}", folder.mount_point);
        report(progress, {"", 0, 0, VolumePhase::Scanning});
        const auto scan = TRY(scan_folder(mount_point, folder.exclude_rules));
        if (!scan.eligible) return folder_lock_error("{}", scan.reason.value_or(""));
        TRY(create_private_folders(folder.cipher_root));
        const auto total = static_cast<uint64_t>(scan.file_count);
        // Pruning follows what the user did since the unlock; a resume can't tell deleted from not yet restored.
        const EncryptOptions options{folder.exclude_rules, folder.state == LockedFolderState::Unlocked, total,
                                     &progress};
        // The whole tree is encrypted before any plaintext is removed. A failure up to here leaves
        // the originals where they were, and the removal gets `tree` to work from.
        const auto tree = TRY(encrypt_tree(key, mount_point, folder.cipher_root, options));
        report(progress, {"", total, total, VolumePhase::Finalizing});
        return remove_plaintext(mount_point, tree, folder.exclude_rules);
    }();
    if (!outcome) return fail_run(folder, outcome.error());
    TRY(finish_locked(folder, key));
    // With the view up, the run ends here and no decoys are planted. If the mount failed, a
    // mount-mode folder stays locked and gets its decoys like any other.
    if (folder.mode == LockMode::Mount && TRY(mount_after_lock(folder, key))) return ledger_.get(folder.id);
    plant(folder, key, "生成伪装文件失败");
    return ledger_.get(folder.id);
}

// False means locked but without a view, which is a complete lock all the same. An error comes
// only when the view is up and its state can't be stored.
Result<bool> FolderLockService::mount_after_lock(const LockedFolder& folder, const Secret& key) {
    // A mount-mode folder is used through its view: the files stay where the user left them, now in the volume.
    const auto mounted = mounter_ == nullptr
                             ? Status(fail(AppError{ErrorKind::BackendUnavailable, std::string(mount_unavailable)}))
                             : mounter_->mount(folder, key);
    if (!mounted) {
        logger.warn("加密完成后自动挂载失败，保持锁定状态 [{}]: {}", folder.display_name, mounted.error().message());
        return false;
    }
    // Decoys are for a locked folder: planted now, they would be written through the view into the volume.
    TRY(ledger_.set_state(folder.id, LockedFolderState::Unlocked));
    return true;
}

Result<LockedFolder> FolderLockService::resume(std::string_view id, const ProgressSink& progress) {
    const auto folder = TRY(answering(id));
    TRY(ensure_not_processing(folder));
    if (folder.state != LockedFolderState::Error) {
        return invalid_input("「{}」没有出错，不需要收尾", folder.display_name);
    }
    TRY(refuse_mounted(folder));
    const auto key = TRY(volume_key(folder));
    // Must come before the search for orphans: a file named only in the journal would look like
    // data that no index knows.
    TRY(replay_index_journal(key, folder.cipher_root));
    const auto repaired = TRY(quarantine_dir(key, folder.id, folder.cipher_root, false, nullptr));
    if (repaired.quarantine_dir) {
        logger.info("收尾前挪走 {} 个孤儿密文 [{}] → {}", repaired.quarantined_orphans.size(), folder.display_name,
                    *repaired.quarantine_dir);
    }
    // Decoys carry real names. Left in place, they would count as plaintext in the next test and
    // be encrypted into the volume as if they were the user's files.
    TRY(clear_decoys(key, folder));
    const fs::path mount_point = folder.mount_point;
    if (is_real_folder(mount_point) && TRY(holds_plaintext(mount_point, folder.exclude_rules))) {
        return run_lock(folder, progress);
    }
    // No plaintext is left, so the broken run had already emptied the folder. Only the stats, the
    // state and the decoys are still to be done.
    TRY(create_folders(mount_point));
    TRY(finish_locked(folder, key));
    plant(folder, key, "收尾后生成伪装文件失败");
    return ledger_.get(folder.id);
}

Result<LockedFolder> FolderLockService::relock(std::string_view id, const ProgressSink& progress) {
    const auto folder = TRY(answering(id));
    if (folder.state != LockedFolderState::Unlocked) return invalid_input("该文件夹不处于解锁状态");
    // A mounted folder's files are already in its volume, so closing the view is the whole lock;
    // an archive folder has to be encrypted again.
    if (folder.mode == LockMode::Mount) return unmount(folder);
    return lock(id, progress);
}

Result<LockedFolder> FolderLockService::unlock(std::string_view id, const ProgressSink& progress) {
    const auto folder = TRY(answering(id));
    TRY(ensure_not_processing(folder));
    if (folder.state == LockedFolderState::Pending) return invalid_input("该文件夹尚未加密，请先完成加密");
    if (folder.state == LockedFolderState::Unlocked) return invalid_input("该文件夹已处于解锁状态");
    auto key = TRY(volume_key(folder));
    // Error is included: a folder whose last run failed can be opened as well as resumed.
    static constexpr LockedFolderState unlockable[] = {LockedFolderState::Locked, LockedFolderState::Error};
    if (folder.mode == LockMode::Mount) {
        if (mounter_ == nullptr) return fail(AppError{ErrorKind::BackendUnavailable, std::string(mount_unavailable)});
        if (!TRY(ledger_.change_state(folder.id, unlockable, LockedFolderState::Processing))) {
            TRY(ensure_not_processing(TRY(ledger_.get(folder.id))));
            return invalid_input("该文件夹已处于解锁状态");
        }
        // The key is moved only inside the second step, which runs after `clear_decoys` has
        // finished with it. If clearing fails, nothing is mounted.
        auto unlocked = clear_decoys(key, folder).and_then([&] { return mount(folder, std::move(key)); });
        // Gives the claim back by restoring Locked or Error, whichever it was, so the unlock can
        // be tried again.
        if (!unlocked) TRY(ledger_.set_state(folder.id, folder.state));
        return unlocked;
    }
    // Cleared before the target is checked, since decoys lying there are files like any others to
    // that check.
    TRY(clear_decoys(key, folder));
    TRY(replay_index_journal(key, folder.cipher_root));
    if (const auto refusal = check_unlock_target(folder.mount_point, folder.exclude_rules)) {
        return folder_lock_error("{}", *refusal);
    }
    // Claimed only after the checks above, so their refusals have no state to undo.
    if (!TRY(ledger_.change_state(folder.id, unlockable, LockedFolderState::Processing))) {
        return ensure_not_processing(TRY(ledger_.get(folder.id))).and_then([]() -> Result<LockedFolder> {
            return invalid_input("该文件夹已处于解锁状态");
        });
    }
    const auto restored = restore_volume_files(key, folder.cipher_root, folder.mount_point, progress);
    // A restore that breaks off leaves some files in place and the state Error. A resume then
    // encrypts those without pruning, because the state isn't Unlocked, and so the files not yet
    // restored stay in the volume.
    if (!restored) return fail_run(folder, restored.error());
    TRY(ledger_.set_state(folder.id, LockedFolderState::Unlocked));
    return ledger_.get(folder.id);
}

Result<VerifyReport> FolderLockService::verify(std::string_view id, const ProgressSink& progress) {
    const auto folder = TRY(answering(id));
    TRY(ensure_not_processing(folder));
    // The indexes on disk lag behind a mounted volume's journal: they would read as damage that isn't there.
    if (mounted(folder)) return invalid_input("「{}」正挂载使用中，请先锁定再校验", folder.display_name);
    const auto key = TRY(volume_key(folder));
    TRY(replay_index_journal(key, folder.cipher_root));
    return verify_volume(key, folder.id, folder.cipher_root, progress);
}

Result<RepairReport> FolderLockService::repair(std::string_view id, const ProgressSink& progress) {
    const auto folder = TRY(answering(id));
    TRY(ensure_not_processing(folder));
    if (folder.state == LockedFolderState::Pending) return invalid_input("该文件夹尚未加密，没有可修复的密文");
    // The ledger and the mounter are both asked: this test catches a folder marked Unlocked
    // without a live mount, the next one a live mount under any other state. An unlocked archive
    // folder may be repaired.
    if (folder.mode == LockMode::Mount && folder.state == LockedFolderState::Unlocked) {
        return invalid_input("「{}」正挂载使用中，请先锁定再修复", folder.display_name);
    }
    if (mounted(folder)) return invalid_input("「{}」正挂载使用中，请先锁定再修复", folder.display_name);
    const auto key = TRY(volume_key(folder));
    TRY(replay_index_journal(key, folder.cipher_root));
    auto repaired = TRY(quarantine_dir(key, folder.id, folder.cipher_root, true, progress));
    // The repair may have moved files out of the volume, so the stored counts are taken again; the
    // state stays as it is.
    const auto stats = TRY(volume_stats(key, folder.cipher_root));
    TRY(ledger_.update_stats(folder.id, static_cast<int64_t>(stats.files), static_cast<int64_t>(stats.bytes)));
    return repaired;
}

Result<LockedFolder> FolderLockService::answering(std::string_view id) {
    auto folder = TRY(ledger_.get(id));
    // Idle means that no work was pending, and the row just read is current. Ended means that work
    // finished meanwhile and may have changed the state, so the row is read again. After TooLong
    // nothing more is tried on the folder.
    switch (work_.settle(folder.id)) {
        case CipherFolderWork::Wait::Idle:
            return folder;
        case CipherFolderWork::Wait::Ended:
            return ledger_.get(id);
        case CipherFolderWork::Wait::TooLong:
            break;
    }
    return unanswered(folder);
}

Failure FolderLockService::unanswered(const LockedFolder& folder) const {
    // Held as fractional seconds, so a patience of 1500 ms would read as 1.5 and not be cut to 1.
    const std::chrono::duration<double> waited = work_.patience();
    return fail(
        AppError{ErrorKind::BackendUnavailable,
                 fmt::format("「{}」的加密数据所在的位置 {} 在 {:g} 秒内没有响应（它所在的网络共享或挂载可能已断开），"
                             "请确认它可以访问后重试",
                             folder.display_name, folder.cipher_root, waited.count())});
}

LockedFolder FolderLockService::with_quarantine(LockedFolder folder) {
    // A late or failed look shows as no quarantine, where `shown` reports an error. The root is
    // copied into the lambda because the look may still be running after the wait has been given
    // up.
    folder.quarantine = work_
                            .look<std::optional<QuarantineSummary>>(
                                folder.id, [root = folder.cipher_root] { return quarantine_summary(root); })
                            .value_or(std::nullopt);
    return folder;
}

Result<LockedFolder> FolderLockService::shown(std::string_view id) {
    const auto folder = TRY(answering(id));
    auto summary = work_.look<std::optional<QuarantineSummary>>(
        folder.id, [root = folder.cipher_root] { return quarantine_summary(root); });
    // An empty outer optional means that no answer came in time; an answer that there is no
    // quarantine is an empty inner one.
    if (!summary) return unanswered(folder);
    auto shown = folder;
    shown.quarantine = std::move(*summary);
    return shown;
}

Result<std::vector<LockedFolder>> FolderLockService::shown_all() {
    auto folders = TRY(ledger_.list());
    // Each folder settled at start is shown as it was settled; one that doesn't answer costs the list at most what is
    // left of its bound, and the others' looks go at once, side by side.
    bool settled_some = false;
    // `|=` doesn't stop at the first true, so every folder is settled, not just those up to the
    // first that ended.
    for (const auto& folder : folders) settled_some |= work_.settle(folder.id) == CipherFolderWork::Wait::Ended;
    // One fresh read covers all folders whose state was changed by work that ended. It has to come
    // before the looks, which are matched to the folders by position.
    if (settled_some) folders = TRY(ledger_.list());
    using Summary = std::optional<QuarantineSummary>;
    // All looks are begun before the first is awaited, so the waits overlap and don't add up.
    std::vector<std::optional<CipherFolderWork::Look<Summary>>> looks;
    for (const auto& folder : folders) {
        looks.push_back(
            work_.begin_look<Summary>(folder.id, [root = folder.cipher_root] { return quarantine_summary(root); }));
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        if (looks[i]) folders[i].quarantine = work_.await(*looks[i]).value_or(std::nullopt);
    }
    return folders;
}

Result<LockedFolder> FolderLockService::clear_quarantine(std::string_view id) {
    const auto folder = TRY(answering(id));
    TRY(ensure_not_processing(folder));
    // The qualified name is needed: without it the call would find this member function and not
    // the free one.
    TRY(folder_lock::clear_quarantine(folder.cipher_root));
    logger.info("已清空隔离区 [{}]", folder.display_name);
    return shown(id);
}

Status FolderLockService::refuse_target_in_volume(const fs::path& target, const fs::path& cipher_root) const {
    // Both sides are resolved first, so a link can't hide that one contains the other. For a
    // volume `/a/v`, the targets `/a` and `/a/v/out` are refused, while `/a/out` is accepted.
    if (!overlaps(resolved(target), resolved(cipher_root))) return {};
    return folder_lock_error("不能解密到密文卷里面，也不能解密到包含密文卷的目录: {}", target);
}

Result<uint64_t> FolderLockService::recover(const fs::path& cipher_root, std::string_view recovery_key,
                                            const fs::path& decrypt_to, const ProgressSink& progress) {
    TRY(require_absolute(cipher_root));
    TRY(require_absolute(decrypt_to));
    const auto root = resolved(cipher_root);
    // Works without the ledger: the volume key comes from this file, opened with the recovery key
    // that the user typed in. That is why a volume can be read where its folder was never
    // registered.
    auto file = open_entry(root, recovery_file_name, O_RDONLY);
    if (!file) return folder_lock_error("该目录不是 Tavik 密文卷（缺少恢复文件）: {}", cipher_root);
    const auto key = TRY(encrypted_files::decode_recovery_key(recovery_key));
    // The read is bounded, because the file comes from a folder that nothing has vouched for yet.
    const auto volume = TRY(encrypted_files::open_recovery_blob(key, TRY(read_up_to(*file, longest_recovery_file))));
    // Checked before the journal is replayed, so a wrong target is refused while the volume is
    // still untouched.
    TRY(refuse_target_in_volume(decrypt_to, root));
    TRY(replay_index_journal(volume, root));
    if (const auto refusal = check_unlock_target(decrypt_to, {})) return folder_lock_error("{}", *refusal);
    return TRY(restore_volume_files(volume, root, decrypt_to, progress)).files;
}

Status FolderLockService::remove(std::string_view id, const std::optional<fs::path>& decrypt_to,
                                 const ProgressSink& progress) {
    const auto folder = TRY(answering(id));
    TRY(ensure_not_processing(folder));
    const fs::path cipher_root = folder.cipher_root;
    const auto key = TRY(volume_key(folder));
    // A mounted folder's files are in its volume only: the view goes first, and the files come back from there.
    if (mounted(folder)) TRY(mounter_->unmount(folder.id));
    TRY(replay_index_journal(key, cipher_root));
    // Runs after the ledger row is gone, so neither outcome is an error to the caller: a volume
    // that is kept or can't be deleted is only logged.
    const auto delete_volume = [&](std::string_view failure_text) -> Status {
        // Data that no index names (a quarantine, blobs of a lost index) exists nowhere else.
        const auto unreferenced = find_unreferenced(key, cipher_root);
        // If the search itself fails, the volume is kept too, since what it holds is then unknown.
        if (!unreferenced || !unreferenced->orphans.empty() || unreferenced->quarantine) {
            logger.warn("密文卷里还有索引之外的数据，已保留 [{}]: {}", folder.id, cipher_root);
            return {};
        }
        // Forgotten before the files go, so that no cached index outlives its volume and answers
        // for a later one at the same path.
        forget_cached_indexes_below(cipher_root);
        if (const auto removed = remove_tree_deep(cipher_root); !removed) {
            logger.warn("{} [{}]: {}", failure_text, folder.id, removed.error().message());
        }
        return {};
    };
    // A pending folder was never claimed by a lock run, so its plaintext is still in place and
    // there is nothing to restore.
    if (folder.state == LockedFolderState::Pending) {
        TRY(ledger_.soft_delete(folder.id));
        return delete_volume("清理未使用的密文卷失败");
    }

    if (decrypt_to) TRY(require_absolute(*decrypt_to));
    TRY(clear_decoys(key, folder));
    // With no target given, the files return to where the folder used to be.
    const auto target = decrypt_to.value_or(fs::path(folder.mount_point));
    TRY(refuse_target_in_volume(target, cipher_root));
    // An unlocked folder at its own place holds the live files: they win over the volume's older copies.
    const bool live_at_place = folder.mode == LockMode::Archive && folder.state == LockedFolderState::Unlocked &&
                               resolved(target) == resolved(folder.mount_point);
    if (!live_at_place) {
        // Excluded files were never moved from the folder's own place, so they may lie there. Any
        // other target is checked with no exceptions.
        const auto rules =
            resolved(target) == resolved(folder.mount_point) ? folder.exclude_rules : std::vector<ExcludeRule>{};
        if (const auto refusal = check_unlock_target(target, rules)) return folder_lock_error("{}", *refusal);
    }
    static constexpr LockedFolderState removable[] = {LockedFolderState::Locked, LockedFolderState::Error,
                                                      LockedFolderState::Unlocked};
    if (!TRY(ledger_.change_state(folder.id, removable, LockedFolderState::Processing))) {
        return ensure_not_processing(TRY(ledger_.get(folder.id)));
    }
    const auto restored = [&]() -> Status {
        TRY(restore_volume_files(key, cipher_root, target, progress, live_at_place));
        // The volume may be the only other copy, so the restored files are checked against it
        // before it can be deleted.
        if (!TRY(restored_whole(key, cipher_root, target, live_at_place))) {
            return folder_lock_error("还原后的文件不完整，密文卷已保留: {}", target);
        }
        return {};
    }();
    // `map` drops the folder to turn the result into a status; `fail_run` returns a failure here,
    // and that passes through unchanged.
    if (!restored) return fail_run(folder, restored.error()).map([](auto&&) {});
    // Comes before the volume is deleted: an interruption between the two leaves a stray volume,
    // not a ledger entry whose volume is gone.
    TRY(ledger_.soft_delete(folder.id));
    return delete_volume("清理密文卷失败");
}

StartReconcile FolderLockService::reconcile_at_start(bool may_mount) {
    // Shared because `std::function` needs a callable that can be copied, and a promise can only
    // be moved.
    auto reported = std::make_shared<std::promise<StartReconcile>>();
    auto done = reported->get_future();
    begin_reconcile(may_mount, [reported](const StartReconcile& did) { reported->set_value(did); });
    return done.get();
}

void FolderLockService::begin_reconcile(bool may_mount, std::function<void(const StartReconcile&)> then) {
    auto reconciling = std::make_shared<Reconciling>();
    reconciling->then = std::move(then);
    const auto folders = ledger_.list();
    if (!folders) {
        logger.error("启动对账读取列表失败: {}", folders.error().message());
        return reconciling->finish_one();
    }
    // The caller and the stored setting must both agree. A setting that is missing or can't be
    // read counts as no.
    may_mount = may_mount && settings_.get("folder_lock.auto_mount").value_or(std::nullopt) == "true";
    std::vector<const LockedFolder*> to_settle;
    for (const auto& folder : *folders) {
        if (folder.state == LockedFolderState::Processing) {
            // A run that a crash cut off reads as failed, so that it can be resumed.
            if (ledger_.set_state(folder.id, LockedFolderState::Error)) {
                reconciling->note(&StartReconcile::corrected, folder.display_name);
            }
            continue;
        }
        if (folder.mode == LockMode::Mount && mounter_ != nullptr) to_settle.push_back(&folder);
    }
    {
        const std::lock_guard lock(reconciling->mutex);
        // Raised before any work starts; a folder that settled quickly could otherwise bring the
        // count to zero while others were still to come.
        reconciling->left += to_settle.size();
    }
    for (const auto* folder : to_settle) {
        // The folder is captured by value, as the list it points into ends with this function
        // while the work may go on. The shared `reconciling` lives until the last worker lets go
        // of it.
        work_.begin(folder->id, "tavik-fl-settle", [this, reconciling, folder = *folder, may_mount] {
            settle_at_start(folder, may_mount, *reconciling);
            reconciling->finish_one();
        });
    }
    // Gives up this function's own share of the count. With no folder to settle, this is the call
    // that runs `then`.
    reconciling->finish_one();
}

void FolderLockService::Reconciling::note(std::vector<std::string> StartReconcile::*list, const std::string& name) {
    // Folders settle on several threads and may add to the same list at once.
    const std::lock_guard lock(mutex);
    (done.*list).push_back(name);
}

void FolderLockService::Reconciling::finish_one() {
    std::function<void(const StartReconcile&)> report;
    {
        const std::lock_guard lock(mutex);
        if (--left != 0) return;
        // The callback is taken out under the lock but runs outside it, so it can take its time
        // without holding the mutex. `done` needs no lock by then: the last worker has finished
        // adding to it.
        report = std::move(then);
    }
    if (report) report(done);
}

void FolderLockService::settle_at_start(const LockedFolder& folder, bool may_mount, Reconciling& reconciling) {
    // Before anything else touches the folder: a dead mount there answers every call with an error.
    if (const auto cleared = mounter_->clear_stale(folder); !cleared) {
        logger.warn("{}", cleared.error().message());
        // While the old mount can't be cleared, the folder is left exactly as the ledger has it.
        return;
    }
    // What remains is a folder marked Unlocked that nothing serves, as after a crash. Its journal
    // may hold changes that the indexes lack.
    if (folder.state != LockedFolderState::Unlocked || mounted(folder)) return;
    const auto settled = [&]() -> Status {
        auto key = TRY(volume_key(folder));
        TRY(replay_index_journal(key, folder.cipher_root));
        // Only allow-list folders are mounted again without the user; one with another policy is
        // locked instead.
        if (may_mount && folder.policy_mode == PolicyMode::Allowlist) {
            const auto again = mounter_->mount(folder, key);
            if (again) {
                reconciling.note(&StartReconcile::mounted, folder.display_name);
                return {};
            }
            logger.warn("启动自动挂载失败 [{}]: {}", folder.display_name, again.error().message());
        }
        // Also reached when the mount above failed: the folder then ends as locked and doesn't
        // stay marked as unlocked without a view.
        TRY(finish_locked(folder, key));
        plant(folder, key, "生成伪装文件失败");
        reconciling.note(&StartReconcile::corrected, folder.display_name);
        return {};
    }();
    if (!settled) logger.warn("启动时锁定 [{}] 失败: {}", folder.display_name, settled.error().message());
}

FolderLockService::MountedLock FolderLockService::lock_mounted_folders(
    const std::optional<std::vector<FolderMount>>& only, WhenBusy when_busy) {
    MountedLock outcome;
    if (mounter_ == nullptr) return outcome;
    // Two callers, such as the idle timer and the user, would otherwise unmount the same folders
    // side by side.
    const std::lock_guard one_at_a_time(unmounting_);
    std::vector<FolderMount> mounts;
    for (const auto& mount : mounter_->mounts()) {
        // Without `only`, every mount is taken; with it, only mounts that are still exactly the
        // ones listed.
        if (!only || std::ranges::find(*only, mount) != only->end()) mounts.push_back(mount);
    }
    // Each folder on a thread of its own: one whose volume can't save (its cipher folder on a share that stopped
    // answering) costs no other folder its save.
    std::vector<std::optional<std::variant<LockedFolder, StillMounted>>> settled(mounts.size());
    {
        // Each thread writes just its own slot of `settled`, which was sized beforehand and isn't
        // resized, so no lock is needed. The block's end joins the threads, and the loop below
        // sees finished results.
        std::vector<std::jthread> sealing;
        for (size_t at = 0; at < mounts.size(); ++at) {
            sealing.emplace_back([this, &mount = mounts[at], &into = settled[at], when_busy] {
                set_thread_name("tavik-fl-lock");
                into = lock_mounted(mount, when_busy);
            });
        }
    }
    for (auto& one : settled) {
        // An empty slot is a mount that had nothing to report, such as one the user closed in the
        // meantime.
        if (!one) continue;
        if (auto* locked = std::get_if<LockedFolder>(&*one)) {
            outcome.locked.push_back(std::move(*locked));
        } else {
            outcome.still_mounted.push_back(std::get<StillMounted>(std::move(*one)));
        }
    }
    return outcome;
}

// Ends in one of three ways: a folder that is no longer served, one still mounted with the error
// that kept it so, or none when this mount is no longer the one to deal with.
std::optional<std::variant<LockedFolder, StillMounted>> FolderLockService::lock_mounted(const FolderMount& mount,
                                                                                        WhenBusy when_busy) {
    const auto& id = mount.folder_id;
    auto folder = ledger_.get(id);
    if (!folder) return std::nullopt;
    const auto unmounted = mounter_->unmount_exactly(mount, when_busy);
    // Mounted again, or locked, by the user meanwhile.
    if (unmounted && !*unmounted) return std::nullopt;
    if (!unmounted && serves(mount)) return StillMounted{*folder, unmounted.error(), mount};
    // An unmount that failed although the view is gone skips the settling and is handled like a
    // settling that failed.
    auto locked = unmounted ? settle_unmounted(*folder) : Result<LockedFolder>(fail(unmounted.error()));
    if (locked) return std::move(*locked);
    // Nothing serves it any more: it counts as locked, and reads as a lock to resume where its record can say so.
    logger.warn("自动锁定后更新状态失败 [{}]: {}", id, locked.error().message());
    if (ledger_.set_state(folder->id, LockedFolderState::Error)) {
        if (auto now = ledger_.get(id)) folder = std::move(now);
    }
    // Returned as locked even when its record says Error or couldn't be updated, since its files
    // can no longer be reached through a view.
    return std::move(*folder);
}

std::vector<LockedFolder> FolderLockService::mounted_folders() const {
    std::vector<LockedFolder> folders;
    if (mounter_ == nullptr) return folders;
    for (const auto& id : mounter_->mounted()) {
        // A mount whose ledger row can't be read is left out, and the others are still listed.
        if (auto folder = ledger_.get(id)) folders.push_back(std::move(*folder));
    }
    return folders;
}

std::vector<LockedFolder> FolderLockService::lock_all_folders() {
    auto outcome = lock_mounted_folders();
    // Folders that stayed mounted are only logged; the result names just those that are no longer
    // served.
    for (const auto& still : outcome.still_mounted) {
        logger.warn("自动锁定时卸载 {} 失败: {}", still.folder.id, still.error.message());
    }
    return std::move(outcome.locked);
}

FolderLockService::IdleLock FolderLockService::lock_idle_folders() {
    IdleLock outcome;
    if (mounter_ == nullptr) return outcome;
    const auto last = mounter_->last_activity();
    outcome.minutes = idle_lock_minutes(settings_);
    const auto now = clock_.unix_seconds();
    // Zero activity means that there is nothing to count from, and zero minutes switches idle
    // locking off. With 10 minutes the limit is 600 s: after 599 s nothing happens, at 600 s the
    // folders are locked.
    if (last == 0 || outcome.minutes == 0 || now - last < int64_t{outcome.minutes} * 60) return outcome;
    // Only what was unmounted is locked: a folder still served stays unlocked, whatever its idle time.
    auto done = lock_mounted_folders();
    outcome.locked = std::move(done.locked);
    outcome.still_mounted = std::move(done.still_mounted);
    // Done even if some folder stayed mounted, so that the same idle stretch doesn't set off
    // another round at the next call.
    mounter_->forget_activity();
    if (!outcome.still_mounted.empty()) {
        std::vector<std::string> names;
        for (const auto& still : outcome.still_mounted) names.push_back(still.folder.display_name);
        logger.warn("空闲自动锁定：以下虚拟盘卸载失败 {}", join(names, "、"));
    }
    if (!outcome.locked.empty()) {
        std::vector<std::string> names;
        for (const auto& folder : outcome.locked) names.push_back(folder.display_name);
        logger.info("空闲 {} 分钟，已自动锁定: {}", outcome.minutes, join(names, "、"));
    }
    return outcome;
}

BackendStatus FolderLockService::backend_status() const {
    if (mounter_ == nullptr) return {true, false, std::nullopt, std::string(mount_unavailable), true};
    const auto check = mounter_->check();
    // The version is passed on only when the backend can be used; the message is passed on in both
    // cases.
    return {true, check.available, check.available ? check.version : std::nullopt, check.message, true};
}

}  // namespace tavik::folder_lock
