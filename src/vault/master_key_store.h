#pragma once

#include "platform/keyring.h"
#include "store/database.h"

namespace tavik::vault {

/// `Pending` holds the new key while a rotation is under way, so that a crash at any point loses neither key.
enum class KeySlot { Main, Pending };

/// The master key's two entries in the keyring.
class MasterKeyStore {
public:
    explicit MasterKeyStore(platform::Keyring& keyring) : keyring_(keyring) {}

    Result<std::optional<Secret>> read(KeySlot slot) const;
    Status write(KeySlot slot, const Secret& key) const;
    Status remove(KeySlot slot) const;

private:
    platform::Keyring& keyring_;
};

/// The `vault_meta` entry that says to which key the stored data belongs.
inline constexpr std::string_view master_key_check = "master_key_check";

Result<std::string> master_key_fingerprint(const Secret& key);

Result<std::optional<std::string>> vault_meta_get(store::Database& db, std::string_view key);
Status vault_meta_set(store::Database& db, std::string_view key, std::string_view value);

}  // namespace tavik::vault
