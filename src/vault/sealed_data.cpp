/*
 * Reads each sealed value out of four tables and the settings, and writes a newly sealed one back
 * to the place it came from. A loaded item carries its place and id, which is what storing needs
 * to find the row again, so a caller can load, seal anew and store item by item. Table rows hold
 * raw bytes, while a setting holds two Base64 texts under a pair of keys.
 */
#include "vault/sealed_data.h"

#include "base/encoding.h"
#include "base/log.h"
#include "base/text.h"
#include "store/settings.h"

namespace tavik::vault {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::rotation"};

// `select` must yield id, ciphertext and nonce in that order, and `update` binds them as ?1, ?2
// and ?3. A label without "{}" leaves the id out of the message.
struct SealedTable {
    SealedPlace place;
    std::string_view label;
    std::string_view select;
    std::string_view update;
};

constexpr SealedTable sealed_tables[] = {
    {SealedPlace::Credential, "凭据 {}", "SELECT id, value_encrypted, nonce FROM vault_credentials",
     "UPDATE vault_credentials SET value_encrypted = ?2, nonce = ?3 WHERE id = ?1"},
    {SealedPlace::History, "密码历史 {}", "SELECT id, value_encrypted, nonce FROM vault_credential_history",
     "UPDATE vault_credential_history SET value_encrypted = ?2, nonce = ?3 WHERE id = ?1"},
    {SealedPlace::ShareIdentity, "分享身份私钥", "SELECT id, secret_cipher, secret_nonce FROM share_identity",
     "UPDATE share_identity SET secret_cipher = ?2, secret_nonce = ?3 WHERE id = ?1"},
    {SealedPlace::WrappedKey, "钥匙 {}", "SELECT id, cipher, nonce FROM vault_wrapped_keys ORDER BY id",
     "UPDATE vault_wrapped_keys SET cipher = ?2, nonce = ?3, updated_at = datetime('now','localtime') WHERE id = ?1"},
};

// The place must be listed in `sealed_tables`, because the search result is dereferenced as it is.
// `Setting` has no entry there, so both callers branch on it first.
const SealedTable& table_of(SealedPlace place) {
    return *std::ranges::find(sealed_tables, place, &SealedTable::place);
}

bool is_sealed_setting(std::string_view key) {
    return key == "sync.webdav_pass_enc" || (key.starts_with("llm.profile.") && key.ends_with(".api_key_enc")) ||
           (key.starts_with("browser.env.") && key.ends_with(".proxy_pass_enc"));
}

// The key must end in "_enc", as each key that `is_sealed_setting` accepts does:
// "sync.webdav_pass_enc" gives "sync.webdav_pass_nonce".
std::string nonce_key_of(std::string_view key) {
    return fmt::format("{}_nonce", *strip_suffix(key, "_enc"));
}

using Setting = std::pair<const std::string, std::string>;

Result<std::string> decode_half(const Setting& half) {
    return TRY_OR(base64_decode(half.second), encryption_failed("{} base64 解码失败: {}", half.first, error.text));
}

Result<crypto::Sealed> decode_pair(const Setting& ciphertext, const Setting& nonce) {
    auto sealed = TRY(decode_half(ciphertext));
    auto nonce_bytes = TRY(decode_half(nonce));
    return crypto::Sealed{std::move(sealed), std::move(nonce_bytes)};
}

Status append_sealed_settings(store::Database& db, std::vector<SealedItem>& items) {
    // Deleted settings are read too, so that their ciphertext is handed out with the rest.
    const auto settings = TRY(store::Settings(db).list_including_deleted());
    for (const auto& setting : settings) {
        if (!is_sealed_setting(setting.first)) continue;
        const auto nonce_key = nonce_key_of(setting.first);
        if (const auto nonce = settings.find(nonce_key); nonce != settings.end()) {
            // A decoding error goes into the item instead of ending the load, so one broken
            // setting does not hide the others.
            items.push_back({SealedPlace::Setting, setting.first, decode_pair(setting, *nonce)});
        } else {
            logger.warn("轮换跳过 {}：缺少配套 nonce 配置 {}", setting.first, nonce_key);
        }
    }
    return {};
}

}  // namespace

std::string SealedItem::label() const {
    return place == SealedPlace::Setting ? id : fmt::format(fmt::runtime(table_of(place).label), id);
}

Result<std::vector<SealedItem>> load_sealed_items(store::Database& db) {
    std::vector<SealedItem> items;
    for (const auto& table : sealed_tables) {
        TRY(db.for_each(table.select, {}, [&](store::Row& row) {
            // Braced initializers are evaluated from left to right, so the three `next` calls
            // follow the column order of `select`.
            items.push_back({table.place, row.next<std::string>(),
                             crypto::Sealed{row.next<std::string>(), row.next<std::string>()}});
        }));
    }
    TRY(append_sealed_settings(db, items));
    return items;
}

Status store_sealed_item(store::Database& db, const SealedItem& item, const crypto::Sealed& value) {
    if (item.place == SealedPlace::Setting) {
        // Not Settings::set, which would bring a deleted setting back.
        constexpr std::string_view update =
            "UPDATE app_config SET value = ?2, updated_at = datetime('now', 'localtime') WHERE key = ?1";
        // The halves are written by two statements. A caller that needs both or neither has to
        // hold a transaction around this call.
        TRY(db.execute(update, {item.id, base64_encode(value.ciphertext)}));
        TRY(db.execute(update, {nonce_key_of(item.id), base64_encode(value.nonce)}));
    } else {
        TRY(db.execute(table_of(item.place).update,
                       {item.id, store::Blob{value.ciphertext}, store::Blob{value.nonce}}));
    }
    return {};
}

}  // namespace tavik::vault
