/*
 * Settles at startup which master key the program runs with. The key comes from the main slot,
 * else from the pending one, else it is newly made. The stored fingerprint is then compared with
 * it and with any pending key, and if neither matches, trial decryption of the data decides.
 * `key_` refers to the caller's key, so a promotion inside `run` changes what `load_master_key`
 * returns.
 */
#include "vault/reconciliation.h"

#include "base/log.h"
#include "vault/sealed_data.h"

namespace tavik::vault {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::encryption"};

Result<Secret> read_or_create_key(const MasterKeyStore& slots) {
    // A failed read returns here, so a new key is made only when the entries are really absent.
    // Otherwise a keyring that is briefly out of reach could get its key replaced.
    if (auto key = TRY(slots.read(KeySlot::Main))) return std::move(*key);

    auto key = TRY(slots.read(KeySlot::Pending));
    if (key) {
        logger.warn("密钥环缺少主密钥但留有轮换中的新密钥，先采用它，由启动对账核对");
    } else {
        logger.info("首次启动: 生成主密钥并写入系统密钥环");
        key = Secret::random(crypto::key_size);
    }
    // Stored before use: data sealed with a key that the keyring never took would be lost at exit.
    // A pending entry stays until reconciliation clears it.
    TRY(slots.write(KeySlot::Main, *key));
    return std::move(*key);
}

/// Decides to which of the keyring's keys the stored data belongs, and leaves that one in `key` and in `Main`.
class Reconciliation {
public:
    Reconciliation(store::Database& db, const MasterKeyStore& slots, Secret& key) : db_(db), slots_(slots), key_(key) {}

    /// Whether the key fits the data.
    Result<bool> run() {
        const auto stored = TRY(vault_meta_get(db_, master_key_check));
        pending_ = TRY(slots_.read(KeySlot::Pending));

        // A database without a fingerprint gives an empty optional, which matches neither key and
        // so leads to `judge_by_data`.
        if (stored == TRY(master_key_fingerprint(key_))) {
            if (pending_) logger.warn("启动对账：清理上次轮换残留的 pending 主密钥（数据库仍是当前主密钥）");
            TRY(drop_pending());
            return true;
        }
        // A rotation commits the new fingerprint together with the new ciphertexts, so this match
        // proves that the data has already moved to the pending key.
        if (pending_ && stored == TRY(master_key_fingerprint(*pending_))) {
            logger.warn("启动对账：上次轮换在数据库提交后中断，翻正到新主密钥");
            TRY(promote_pending_master_key());
            return true;
        }
        return judge_by_data(stored.has_value());
    }

private:
    Result<bool> judge_by_data(bool has_fingerprint) {
        auto samples = TRY(load_sealed_items(db_));
        std::erase_if(samples, [](const SealedItem& item) { return !item.value; });
        const auto opens_with = [&](const Secret& key) {
            // One item that opens is enough, so that some damaged items don't make the right key
            // look wrong.
            return std::ranges::any_of(
                samples, [&](const SealedItem& item) { return vault_decrypt(key, *item.value).has_value(); });
        };

        // With nothing to try, nothing speaks against the current key, and it is accepted.
        if (samples.empty() || opens_with(key_)) {
            if (has_fingerprint && !samples.empty()) {
                logger.warn("启动对账：数据库指纹与主密钥不符，但数据能用当前主密钥解开 —— 以数据为准重写指纹");
            }
            // Comes before the removal: if it fails, the pending key is still there at the next
            // start.
            TRY(record_fingerprint());
            TRY(drop_pending());
            return true;
        }
        if (pending_ && opens_with(*pending_)) {
            logger.warn("启动对账：数据是用轮换中的新主密钥加密的，翻正");
            TRY(promote_pending_master_key());
            // Takes the fingerprint of `key_`, so it must follow the promotion that changes it.
            TRY(record_fingerprint());
            return true;
        }
        logger.error(
            "启动对账：主密钥与数据库不匹配（钥匙串里的主密钥解不开现有数据）。不做任何改写，请从 .tavik 备份恢复");
        return false;
    }

    Status promote_pending_master_key() {
        // In memory first: even if the keyring refuses the write, nothing gets sealed with the key that is on its way
        // out.
        key_ = *pending_;
        // Main is written before Pending is removed, so the key has an entry at every moment.
        TRY(slots_.write(KeySlot::Main, key_));
        return drop_pending();
    }

    Status drop_pending() { return pending_ ? slots_.remove(KeySlot::Pending) : Status(); }

    Status record_fingerprint() { return vault_meta_set(db_, master_key_check, TRY(master_key_fingerprint(key_))); }

    store::Database& db_;
    const MasterKeyStore& slots_;
    Secret& key_;
    std::optional<Secret> pending_;
};

}  // namespace

Result<EncryptionService::StartingKey> load_master_key(store::Database& db, const MasterKeyStore& slots) {
    auto key = TRY(read_or_create_key(slots));
    const auto matches = Reconciliation(db, slots, key).run();
    // An error counts as a mismatch and doesn't stop the start. `KeyRotation::rotate` then refuses
    // to run.
    if (!matches) logger.error("主密钥启动对账失败（按不匹配处理，不做任何改写）: {}", matches.error());
    return EncryptionService::StartingKey{std::move(key), matches.value_or(false)};
}

}  // namespace tavik::vault
