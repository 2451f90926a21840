/*
 * Keeps the master key as base64 text in the keyring, and short texts in the `vault_meta` table. A
 * key that is read back is decoded and its length checked before a caller gets it, and an absent
 * entry gives an empty optional, so it can be told from a failure. The fingerprint links the two
 * stores: saved in the database, it tells which key the data belongs to.
 */
#include "vault/master_key_store.h"

#include "base/encoding.h"
#include "crypto/cipher.h"

namespace tavik::vault {
namespace {

// Stored fingerprints depend on these: never change them.
constexpr std::string_view fingerprint_salt = "tavik/master-key-check";
constexpr std::string_view fingerprint_info = "v1";
constexpr size_t fingerprint_size = 16;

// Renaming an entry would make a stored key look absent, and startup makes a new key when both are
// absent.
std::string_view entry_of(KeySlot slot) {
    return slot == KeySlot::Main ? "master-key" : "master-key-pending";
}

Result<Secret> decode_master_key(const Secret& text) {
    Secret key(TRY_OR(base64_decode(text.expose()), encryption_failed("主密钥 base64 解码失败: {}", error.text)));
    if (key.size() != crypto::key_size)
        return encryption_failed("主密钥长度异常: 期望 {} 字节, 实际 {}", crypto::key_size, key.size());
    return key;
}

}  // namespace

Result<std::optional<Secret>> MasterKeyStore::read(KeySlot slot) const {
    const auto text = TRY_OR(keyring_.read(entry_of(slot)), keyring_unavailable("读取密钥环失败: {}", error.text));
    if (!text) return std::nullopt;
    return TRY(decode_master_key(*text));
}

Status MasterKeyStore::write(KeySlot slot, const Secret& key) const {
    TRY_OR(keyring_.write(entry_of(slot), Secret(base64_encode(key.expose()))),
           keyring_unavailable("写入密钥环失败: {}", error.text));
    return {};
}

Status MasterKeyStore::remove(KeySlot slot) const {
    TRY_OR(keyring_.remove(entry_of(slot)), keyring_unavailable("删除密钥环条目失败: {}", error.text));
    return {};
}

Result<std::string> master_key_fingerprint(const Secret& key) {
    // The 16 derived bytes become 32 hex digits. Equal keys give equal text, so fingerprints can
    // be compared as strings.
    return hex_encode(TRY(crypto::derive_subkey(key, fingerprint_salt, fingerprint_info, fingerprint_size)).expose());
}

Result<std::optional<std::string>> vault_meta_get(store::Database& db, std::string_view key) {
    return db.query_one<std::string>("SELECT value FROM vault_meta WHERE key = ?1", {key});
}

Status vault_meta_set(store::Database& db, std::string_view key, std::string_view value) {
    // One statement inserts or replaces, so writing an existing key again is no conflict.
    TRY(db.execute(R"sql(
        INSERT INTO vault_meta (key, value, updated_at) VALUES (?1, ?2, datetime('now','localtime'))
        ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at)sql",
                   {key, value}));
    return {};
}

}  // namespace tavik::vault
