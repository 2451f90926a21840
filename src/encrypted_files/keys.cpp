/*
 * Supplies the keys for single files, folders and recovery, each derived once from the vault key
 * and from then on read back from a sealed database row. A request names its key by a row id, a
 * salt and a derivation text, and they all meet in one method that loads the row or creates it.
 * The salts for single files and recovery live in the settings as hex and are made on first use,
 * while a folder's salt comes from the caller. Once a row exists, it decides the key, not the
 * salt.
 */
#include "encrypted_files/keys.h"

#include "base/encoding.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"

namespace tavik::encrypted_files {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::keyring"};
constexpr size_t salt_size = 32;
constexpr size_t pinned_key_size = 32;
constexpr std::string_view file_key_salt_setting = "file_lock.key_salt";
constexpr std::string_view recovery_salt_setting = "folder_lock.recovery_salt";
constexpr std::string_view recovery_generation_setting = "folder_lock.recovery_generation";
constexpr std::string_view recovery_exported_setting = "folder_lock.recovery_exported_at";

Result<Secret> unwrap_key(const vault::VaultKey& key, std::string_view id, const crypto::Sealed& sealed) {
    auto opened =
        TRY_OR(key.open(sealed), folder_lock_error("钥匙 {} 解不开（主密钥可能已变）: {}", id, error.message()));
    // Opening proves only that the row was sealed under this key, so the length is checked
    // separately.
    if (opened.size() != pinned_key_size) return folder_lock_error("钥匙 {} 长度异常: {} 字节", id, opened.size());
    return opened;
}

Result<std::string> store_new_salt(store::Settings& settings, std::string_view setting) {
    const auto salt = random_bytes(salt_size);
    // Stored before it is returned: a salt that couldn't be saved is never used to derive a key.
    // The setting holds hex, the caller gets the raw bytes.
    TRY(settings.set(setting, hex_encode(salt)));
    return Result<std::string>(tl::in_place, salt);
}

}  // namespace

KeyParams single_file_key_params(std::string salt) {
    return {"file_lock.master", std::move(salt), "tavik-folder-lock:v1:single-file"};
}

KeyParams folder_key_params(std::string_view folder_id, std::string salt) {
    // The folder's id is part of both the row id and the derivation text, so two folders with the
    // same salt still get different keys.
    return {fmt::format("folder:{}", folder_id), std::move(salt), fmt::format("tavik-folder-lock:v1:{}", folder_id)};
}

// The generation appears in both texts, so a new generation selects another row and derives
// another key even while the salt stays the same.
KeyParams recovery_master_params(std::string salt, uint32_t generation) {
    return {fmt::format("folder_lock.recovery.g{}", generation), std::move(salt),
            fmt::format("tavik-recovery-master:v1:{}", generation)};
}

std::string salt_to_hex(std::string_view salt) {
    return hex_encode(salt);
}

Result<std::string> salt_from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return folder_lock_error("salt 十六进制长度异常");
    auto salt = hex_decode(text);
    if (!salt) return folder_lock_error("salt 解析失败: {}", "invalid digit found in string");
    return std::move(*salt);
}

Result<Secret> FileLockKeys::single_file_master_key() {
    return pinned_key(single_file_key_params(TRY(legacy_file_key_salt())));
}

Result<Secret> FileLockKeys::folder_volume_key(std::string_view folder_id, std::string_view key_salt) {
    return pinned_key(folder_key_params(folder_id, std::string(key_salt)));
}

Result<Secret> FileLockKeys::recovery_master_key() {
    return pinned_key(recovery_master_params(TRY(recovery_master_salt()), recovery_generation()));
}

Result<Secret> FileLockKeys::pinned_key(const KeyParams& params) {
    const auto key = encryption_.vault_key();
    // Looked up before anything is derived, so an existing key needs neither a valid salt nor the
    // check against the data.
    if (const auto stored = TRY(load_wrapped_key(params.id))) return unwrap_key(key, params.id, *stored);
    // A key derived now would be stored for good, so none may be made from a vault key that
    // doesn't fit the data.
    if (!encryption_.key_matches_data()) {
        return folder_lock_error(
            "主密钥与数据不匹配（启动时已提示），暂不能使用文件夹 / 单文件加密。请先从 .tavik 备份恢复金库");
    }
    if (params.salt.size() != salt_size) {
        return folder_lock_error("key_salt 长度异常: 期望 {} 字节, 实际 {}", salt_size, params.salt.size());
    }
    auto derived = TRY(key.derive(params.salt, params.info));
    // The derived key is returned only if this call inserted the row. Otherwise the stored one
    // must be used, or two callers could encrypt under different keys.
    if (TRY(store_wrapped_key(params.id, TRY(key.seal(derived.expose()))))) {
        logger.info("派生钥匙改为包裹存储: {}", params.id);
        return derived;
    }
    // Another caller pinned it in between: its row is the key.
    const auto stored = TRY(load_wrapped_key(params.id));
    if (!stored) return folder_lock_error("钥匙 {} 写入后读不到", params.id);
    return unwrap_key(key, params.id, *stored);
}

Result<std::optional<crypto::Sealed>> FileLockKeys::load_wrapped_key(std::string_view id) {
    return db_.query_one("SELECT cipher, nonce FROM vault_wrapped_keys WHERE id = ?1", {id}, [](store::Row& row) {
        auto ciphertext = row.next<std::string>();
        return crypto::Sealed{std::move(ciphertext), row.next<std::string>()};
    });
}

Result<bool> FileLockKeys::store_wrapped_key(std::string_view id, const crypto::Sealed& sealed) {
    // An insert that meets an existing id changes no rows and gives false, so the first stored key
    // is never overwritten.
    return TRY(db_.execute("INSERT OR IGNORE INTO vault_wrapped_keys (id, cipher, nonce) VALUES (?1, ?2, ?3)",
                           {id, store::Blob{sealed.ciphertext}, store::Blob{sealed.nonce}})) > 0;
}

Result<std::string> FileLockKeys::legacy_file_key_salt() {
    const auto stored = TRY(settings_.get(file_key_salt_setting));
    // Only a missing setting gets a new salt. Replacing a damaged one would change the key derived
    // from it.
    if (!stored) {
        return store_new_salt(settings_, file_key_salt_setting);
    }
    auto salt = salt_from_hex(*stored);
    if (salt && salt->size() != salt_size) {
        return folder_lock_error("单文件加密的密钥盐已损坏，请用恢复密钥解开现有文件后重新加密");
    }
    return salt;
}

Result<std::string> FileLockKeys::recovery_master_salt() {
    const auto stored = TRY(settings_.get(recovery_salt_setting));
    // Here an empty setting also counts as missing.
    if (!stored || stored->empty()) {
        return store_new_salt(settings_, recovery_salt_setting);
    }
    // Only the parse error is reworded; a salt that parses still has to pass the length check.
    auto salt = salt_from_hex(*stored).map_error([](const AppError& error) {
        return AppError{ErrorKind::FolderLock,
                        fmt::format("主恢复密钥 salt 已损坏（无法解析）: {}。请勿继续加密新文件夹 —— "
                                    "现有卷仍可用原恢复密钥打开。",
                                    error.message())};
    });
    if (salt && salt->size() != salt_size) return folder_lock_error("主恢复密钥 salt 长度异常: {} 字节", salt->size());
    return salt;
}

uint32_t FileLockKeys::recovery_generation() const {
    // A failed read, a missing setting and text that isn't a number all give generation 0.
    const auto stored = ok(settings_.get(recovery_generation_setting)).value_or(std::nullopt);
    return stored ? parse_number<uint32_t>(*stored).value_or(0) : 0;
}

bool FileLockKeys::recovery_exported() const {
    // A failed read counts as not exported.
    const auto stored = ok(settings_.get(recovery_exported_setting)).value_or(std::nullopt);
    return stored && !stored->empty();
}

}  // namespace tavik::encrypted_files
