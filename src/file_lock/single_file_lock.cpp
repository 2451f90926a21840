/*
 * Carries out the commands on single encrypted files and folders: it checks the ledger row and the
 * disk, fetches the pinned single-file key and hands the sealing or opening to the functions of
 * single_files. The file is dealt with first and its row after it, so a row changes state only
 * once its file has. New encryption waits for a confirmed recovery key, while decryption doesn't
 * ask for one. The recovery path uses neither ledger nor pinned key: it takes the same key out of
 * the recovery file.
 */
#include "file_lock/single_file_lock.h"

#include "base/log.h"
#include "encrypted_files/container.h"
#include "encrypted_files/recovery.h"
#include "store/settings.h"

namespace tavik::file_lock {
namespace {

constexpr Logger logger{"tavik_lib::commands::folder_lock"};
constexpr std::string_view exported_setting = "file_lock.recovery_exported_at";
constexpr size_t recovery_key_size = 32;
constexpr std::string_view failed = "后台任务执行失败: ";

// `done` counts the paths before the current one: three paths report 0, 1 and 2 of 3, and no event
// reports 3 of 3. The end of the command marks the end of the work.
struct FileLockProgress {
    std::string phase;
    uint64_t done = 0;
    uint64_t total = 0;
    std::string current;
};
TAVIK_RECORD(FileLockProgress, phase, done, total, current)

std::string name_of(const fs::path& path) {
    // A path that ends in a slash has no file name, so it is shown whole.
    const auto name = path.filename().string();
    return name.empty() ? path.string() : name;
}

}  // namespace

bool SingleFileLock::recovery_exported() const {
    const auto stored = store::Settings(db_).get(exported_setting);
    // A failed read counts as not confirmed, just like an absent or empty value, so that
    // encryption stays shut in doubt.
    return stored && *stored && !(*stored)->empty();
}

Status SingleFileLock::require_recovery() const {
    if (!recovery_exported()) return folder_lock_error("请先导出并确认保存恢复密钥，否则忘记密码后文件将永久无法打开");
    return {};
}

Result<FileLockStatus> SingleFileLock::status() const {
    const auto encrypted = TRY(files_.count_encrypted());
    return FileLockStatus{recovery_exported(), encrypted};
}

// The single-file key stays the same and is only sealed anew, so existing containers need no
// rewriting when the recovery key is replaced.
Result<std::string> SingleFileLock::setup_recovery() {
    const auto key = TRY(keys_.single_file_master_key());
    const auto recovery_key = Secret::random(recovery_key_size);
    // Sealed before anything stored is touched: a failure up to here leaves the old recovery file
    // and its confirmation as they were.
    const auto blob = TRY(encrypted_files::seal_recovery_blob(recovery_key, key));
    // The saved key stops working with the new file, so the confirmation goes first: a failure after it asks again.
    TRY(store::Settings(db_).soft_delete(exported_setting));
    TRY(create_private_folders(recovery_file().parent_path()));
    TRY(encrypted_files::write_recovery_blob(recovery_file(), blob));
    return encrypted_files::recovery_key_base32(recovery_key);
}

Status SingleFileLock::confirm_recovery() {
    // If the time can't be formatted, an empty text is stored, which recovery_exported reads as
    // not confirmed.
    return store::Settings(db_).set(exported_setting,
                                    format_local(std::time(nullptr), "%Y-%m-%d %H:%M:%S").value_or(""));
}

Status SingleFileLock::open(const std::string& id) {
    const auto record = TRY(files_.load(id));
    if (!record) return not_found("记录不存在: {}", id);
    if (record->state == LockedFileState::Encrypted) {
        return invalid_input("「{}」当前是密文，请先解密还原再打开", record->original_name);
    }
    const auto path = decrypted_path_of(*record);
    if (!path_exists(path)) return not_found("文件已不在，可能被移动或删除了: {}", path);
    // A record may stand for a folder, since encryption takes folders too; it is revealed instead
    // of opened.
    const auto opened = is_folder(path) ? opener_.reveal(path) : opener_.open_path(path);
    if (!opened) return folder_lock_error("打开文件失败: {}", opened.error().text);
    return {};
}

Status SingleFileLock::forget(const std::string& id) {
    const auto record = TRY(files_.load(id));
    if (!record) return not_found("记录不存在: {}", id);
    // An encrypted row may go once its container is gone, as nothing is left to orphan. A
    // decrypted row may go at any time, and its plaintext stays where it is.
    if (record->state == LockedFileState::Encrypted && path_exists(record->cipher_path)) {
        return invalid_input("「{}」还是密文，请先解密还原再移除记录 —— 直接删记录会让密文成为孤儿文件",
                             record->original_name);
    }
    return files_.forget(id);
}

// Only a missing confirmation or key fails the whole batch. A path that can't be encrypted is
// logged and skipped, so the result may be shorter than `paths`.
Result<std::vector<LockedFile>> SingleFileLock::encrypt(const std::vector<std::string>& paths) {
    TRY(require_recovery());
    const auto key = TRY(keys_.single_file_master_key());
    std::vector<LockedFile> encrypted;
    for (size_t i = 0; i < paths.size(); ++i) {
        // Progress is only for show: an exception from sending it mustn't stop the encryption.
        try {
            events_.emit("file-lock://progress", FileLockProgress{"encrypt", i, paths.size(), name_of(paths[i])});
        } catch (const std::exception& failure) {
            logger.warn("单文件进度事件发送失败: {}", failure.what());
        }
        const auto fresh = encrypt_path_in_place(key, paths[i], staging_);
        if (!fresh) {
            logger.warn("加密失败，已跳过 [{}]: {}", paths[i], fresh.error().message());
            continue;
        }
        auto registered = files_.register_file(*fresh);
        if (!registered) logger.error("加密成功但入库失败 [{}]: {}", paths[i], registered.error().message());
        // The plaintext is already gone here, so the container is reported even without a row.
        // decrypt_path can still open it, as it needs no row.
        encrypted.push_back(registered ? std::move(*registered) : *fresh);
    }
    return encrypted;
}

Result<std::string> SingleFileLock::decrypt(const std::string& id) {
    const auto record = TRY(files_.load(id));
    if (!record) return not_found("加密文件记录不存在: {}", id);
    if (record->state == LockedFileState::Decrypted) {
        return invalid_input("「{}」已经是明文，无需解密", record->original_name);
    }
    const auto key = TRY(keys_.single_file_master_key());
    // This also removes the container, so the state is set only after it. The size is the length
    // of the sealed stream: for a folder that is its tar stream, not the sum of its files.
    const auto size = TRY(decrypt_locked_file(key, *record, staging_));
    TRY(files_.set_state(record->id, LockedFileState::Decrypted, size));
    return decrypted_path_of(*record).string();
}

Result<std::string> SingleFileLock::decrypt_path(const std::string& path) {
    if (!path_exists(path)) return not_found("文件不存在: {}", path);
    auto record = TRY(files_.find_by_cipher_path(path));
    if (!record) {
        const auto name = restore_name_from_cipher_path(path);
        if (!name)
            return invalid_input("「{}」不像 Tavik 密文（应以 .tavik 结尾）", fs::path(path).filename().string());
        // Without a row, name and folder come from the path: "/a/b.txt.tavik" is restored as
        // "b.txt" in "/a". The id stays empty, which tells decrypt_locked_file that there is no
        // recorded size to hold the result against.
        record = LockedFile{
            .cipher_path = path, .original_name = *name, .parent_dir = fs::path(path).parent_path().string()};
    }
    const auto key = TRY(keys_.single_file_master_key());
    const auto size = TRY(decrypt_locked_file(key, *record, staging_));
    if (!record->id.empty()) {
        // The plaintext is in place and the container removed, so a ledger failure is only logged
        // and the caller still gets the path.
        if (const auto marked = files_.set_state(record->id, LockedFileState::Decrypted, size); !marked) {
            logger.warn("解密成功但更新台账失败 [{}]: {}", record->id, marked.error().message());
        }
    }
    return decrypted_path_of(*record).string();
}

Result<LockedFile> SingleFileLock::reencrypt(const std::string& id) {
    TRY(require_recovery());
    const auto record = TRY(files_.load(id));
    if (!record) return not_found("加密文件记录不存在: {}", id);
    if (record->state == LockedFileState::Encrypted) {
        return invalid_input("「{}」已经是密文，无需重复加密", record->original_name);
    }
    const auto plain = decrypted_path_of(*record);
    if (!path_exists(plain)) return not_found("原文件已不在，可能被移动或删除了: {}", plain);
    const auto key = TRY(keys_.single_file_master_key());
    // The new container is named after the plain path plus the suffix. Where that equals the row's
    // `cipher_path`, register_file turns the same row back to encrypted and the id stays valid.
    return files_.register_file(TRY(encrypt_path_in_place(key, plain, staging_)));
}

Result<uint64_t> SingleFileLock::recover(const Secret& recovery_key, const std::string& cipher_path,
                                         const std::optional<std::string>& dest_path) const {
    fs::path dest;
    if (dest_path) {
        dest = *dest_path;
    } else {
        const auto name = restore_name_from_cipher_path(cipher_path);
        if (!name) return invalid_input("不是 .tavik 密文文件，无法推断原文件名: {}", cipher_path);
        const auto parent = fs::path(cipher_path).parent_path();
        // A bare "b.txt.tavik" has no parent and is restored as "./b.txt".
        dest = (parent.empty() ? fs::path(".") : parent) / *name;
    }
    if (!path_exists(recovery_file())) return folder_lock_error("恢复文件不存在: {}", recovery_file());
    // The secret holds the text that the user typed, not the key's bytes; decoding yields the 32
    // bytes that open the blob.
    const auto decoded = TRY(encrypted_files::decode_recovery_key(recovery_key.expose()));
    const auto blob = TRY(read_file(recovery_file()));
    const auto key = TRY(encrypted_files::open_recovery_blob(decoded, blob));
    // Checked before the long work; a target that appears during decryption is still refused when
    // the result is moved into place.
    if (path_exists_or_link(dest)) return folder_lock_error("目标文件已存在: {}", dest);
    // The container's content, not its name, tells a folder's tar stream from a file. No size is
    // expected, as no ledger is read, and the container stays, unlike after decrypt_locked_file.
    if (TRY(encrypted_files::check_cipher_magic(cipher_path))) {
        return decrypt_folder_stream_to_tar(key, cipher_path, dest, std::nullopt, staging_);
    }
    return decrypt_to_temp(key, cipher_path, dest, std::nullopt, staging_);
}

// The handlers hold `lock` by reference, so it must outlive the table. Calls that seal or open
// whole files are registered as async, since their time grows with the files; the others are sync.
void register_file_lock_commands(CommandTable& table, SingleFileLock& lock) {
    using std::string;
    table.sync("file_lock_status", {}, [&lock] { return lock.status(); });
    table.sync("file_lock_setup_recovery", {}, [&lock] { return lock.setup_recovery(); });
    table.sync("file_lock_confirm_recovery", {}, [&lock] { return lock.confirm_recovery(); });
    table.sync("file_lock_list", {}, [&lock] { return lock.files().list(); });
    table.sync("file_lock_open", {"id"}, [&lock](string id) { return lock.open(id); });
    table.sync("file_lock_forget", {"id"}, [&lock](string id) { return lock.forget(id); });
    table.async("file_lock_encrypt", {"paths"},
                [&lock](std::vector<string> paths) { return as_task(failed, [&] { return lock.encrypt(paths); }); });
    table.async("file_lock_decrypt", {"id"},
                [&lock](string id) { return as_task(failed, [&] { return lock.decrypt(id); }); });
    table.async("file_lock_decrypt_path", {"path"},
                [&lock](string path) { return as_task(failed, [&] { return lock.decrypt_path(path); }); });
    table.async("file_lock_reencrypt", {"id"},
                [&lock](string id) { return as_task(failed, [&] { return lock.reencrypt(id); }); });
    // The names stand in the order of the handler's parameters, so both must change together.
    // `destPath` may be absent, and recover then derives the target from the container's name.
    table.async("file_lock_recover", {"recoveryKey", "cipherPath", "destPath"},
                [&lock](Secret key, string cipher, std::optional<string> dest) {
                    return as_task(failed, [&] { return lock.recover(key, cipher, dest); });
                });
}

}  // namespace tavik::file_lock
