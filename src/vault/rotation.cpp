/*
 * Replaces the master key with a random one and re-encrypts the sealed items with it. They are
 * resealed in memory, the new key is parked in the pending slot, and the data is committed with
 * its fingerprint before the main slot changes. An error up to the commit leaves the old key in
 * use, while a keyring error after it is logged and left to the next start. The replacement runs
 * under the exclusive key, and the audit row is written afterwards.
 */
#include "vault/rotation.h"

#include "base/log.h"
#include "vault/sealed_data.h"

namespace tavik::vault {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::rotation"};

/// Marks the audit rows of rotations that cover every sealed value.
constexpr int rotation_scheme = 2;

Status reseal(std::vector<SealedItem>& items, const Secret& old_key, const Secret& new_key) {
    // Works on memory only, so an item that can't be read or opened ends the rotation with nothing
    // stored.
    for (auto& item : items) {
        const auto plain = TRY_OR(vault_decrypt(old_key, TRY(item.value)),
                                  encryption_failed("{} 解密失败，轮换中止: {}", item.label(), error));
        item.value = TRY(crypto::vault_encrypt(new_key, plain.expose()));
    }
    return {};
}

Status store_all(store::Database& db, const std::vector<SealedItem>& items, std::string_view fingerprint) {
    return db.transaction([&]() -> Status {
        for (const auto& item : items) TRY(store_sealed_item(db, item, *item.value));
        // Shares the transaction with the ciphertexts, so that after a crash the fingerprint alone
        // tells which key the data needs.
        return vault_meta_set(db, master_key_check, fingerprint);
    });
}

RotationSummary summarise(const std::vector<SealedItem>& items) {
    const auto count = [&](SealedPlace place) -> uint64_t {
        return std::ranges::count(items, place, &SealedItem::place);
    };
    // Follows the field order of `RotationSummary`: 3 credentials, 2 settings, 1 share identity
    // and 4 wrapped keys give 3, 2 and 5.
    return {count(SealedPlace::Credential), count(SealedPlace::Setting),
            count(SealedPlace::ShareIdentity) + count(SealedPlace::WrappedKey)};
}

}  // namespace

Result<RotationSummary> KeyRotation::rotate() {
    if (!encryption_.key_matches_data()) {
        return encryption_failed("主密钥与数据不匹配（启动时已提示），不能轮换。请先从 .tavik 备份恢复金库");
    }
    // The measured time includes any wait for the exclusive key.
    const auto start = clock_.uptime();
    const auto summary = TRY(encryption_.with_exclusive_key([this](Secret& key) { return replace(key); }));
    report(summary, clock_.uptime() - start);
    return summary;
}

Result<RotationSummary> KeyRotation::replace(Secret& key) {
    auto new_key = Secret::random(crypto::key_size);
    auto items = TRY(load_sealed_items(db_));
    TRY(reseal(items, key, new_key));
    const auto fingerprint = TRY(master_key_fingerprint(new_key));

    TRY(secure_current_key(key));
    TRY(slots_.write(KeySlot::Pending, new_key));
    // The old ciphertexts still stand, so the parked key is of no use. If its removal fails too,
    // the caller still gets the database error, and the next start finds the main key matching and
    // clears the slot.
    if (const auto stored = store_all(db_, items, fingerprint); !stored) {
        if (const auto removed = slots_.remove(KeySlot::Pending); !removed) {
            logger.warn("放弃轮换时删除 pending 主密钥失败（下次启动会自动清理）: {}", removed.error());
        }
        return fail(stored.error());
    }

    // The data is committed and needs the new key, so nothing from here on may return an error or
    // keep the old key in memory.
    key = std::move(new_key);
    main_slot_is_stale_ = !switch_over(key);
    auto summary = summarise(items);
    summary.finish_on_restart = main_slot_is_stale_;
    return summary;
}

Status KeyRotation::secure_current_key(const Secret& key) {
    // After an unfinished switch-over the live key is only in the pending slot, which is about to be overwritten.
    if (main_slot_is_stale_) TRY(slots_.write(KeySlot::Main, key));
    // Reached only when Main holds the live key. A failed write returns earlier and leaves the
    // flag set for the next attempt.
    main_slot_is_stale_ = false;
    return {};
}

bool KeyRotation::switch_over(const Secret& key) {
    // Pending goes only after this write succeeds, because until then it is the keyring's only
    // copy of the new key.
    if (const auto written = slots_.write(KeySlot::Main, key); !written) {
        logger.error("新主密钥写入 master 格失败（数据已是新密文，下次启动会自动翻正）: {}", written.error());
        return false;
    }
    // A leftover pending entry still counts as success, since Main already holds the right key.
    if (const auto removed = slots_.remove(KeySlot::Pending); !removed) {
        logger.warn("删除 pending 主密钥失败（下次启动会自动清理）: {}", removed.error());
    }
    return true;
}

void KeyRotation::report(const RotationSummary& summary, Duration elapsed) {
    // Binds by position, so a change to the order of the fields in `RotationSummary` must be made
    // here too.
    const auto& [credentials, config_entries, other_keys, unfinished] = summary;
    const auto counts =
        fmt::format("{} 条凭据 + {} 条配置密文 + {} 把其他钥匙", credentials, config_entries, other_keys);
    // `newest_legacy_rotation` looks for the "scheme" member under this capability name. Without
    // it, this complete rotation would be reported as a legacy one.
    audit_.record({
        .capability_name = rotation_audit_name,
        .caller = "vault-ui-settings",
        .caller_ip = store::local_caller_ip,
        .input_summary = Json{{"scheme", rotation_scheme},
                              {"credentials", credentials},
                              {"config_entries", config_entries},
                              {"other_keys", other_keys}},
        .actual_command = "UI 用户主动轮换主密钥（全量重加密）",
        .response_summary = "重加密 " + counts,
        .duration_ms = elapsed.count(),
    });
    logger.info("主密钥轮换完成：{}，耗时 {}ms{}", counts, elapsed.count(),
                unfinished ? "（钥匙串翻正未完成，下次启动自动补完）" : "");
}

}  // namespace tavik::vault
