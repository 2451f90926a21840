#pragma once

#include <cstdint>
#include <string>

#include "store/settings.h"
#include "vault/encryption_service.h"

// The 32-byte keys of encrypted files: one for all single encrypted files, one volume key per locked folder, and the
// recovery master key that seals each volume key into its folder's recovery file. Each is derived once from the master
// key and then pinned: stored sealed under the master key, so that a rotation re-seals it and nothing encrypted under
// it must be rewritten. Once a row exists only the row is the key, and it never falls back to a derivation.
namespace tavik::encrypted_files {

struct KeyParams {
    std::string id;  ///< The row's id in `vault_wrapped_keys`.
    std::string salt;
    std::string info;
};

KeyParams single_file_key_params(std::string salt);
KeyParams folder_key_params(std::string_view folder_id, std::string salt);
KeyParams recovery_master_params(std::string salt, uint32_t generation);

std::string salt_to_hex(std::string_view salt);
Result<std::string> salt_from_hex(std::string_view text);

class FileLockKeys {
public:
    FileLockKeys(store::Database& db, const vault::EncryptionService& encryption)
        : db_(db), settings_(db), encryption_(encryption) {}

    Result<Secret> single_file_master_key();
    Result<Secret> folder_volume_key(std::string_view folder_id, std::string_view key_salt);
    /// Of the current generation.
    Result<Secret> recovery_master_key();

    /// Made and stored on first need. A damaged salt is reported, never replaced.
    Result<std::string> legacy_file_key_salt();
    Result<std::string> recovery_master_salt();
    /// 0 when the setting is absent or not a number.
    uint32_t recovery_generation() const;
    /// Whether the user confirmed that the folders' recovery key is saved.
    bool recovery_exported() const;

    Result<std::optional<crypto::Sealed>> load_wrapped_key(std::string_view id);
    /// Inserts only when there is no row; says whether it did.
    Result<bool> store_wrapped_key(std::string_view id, const crypto::Sealed& sealed);

    /// The stored key if there is one, else derived and pinned.
    Result<Secret> pinned_key(const KeyParams& params);

private:
    store::Database& db_;
    store::Settings settings_;
    const vault::EncryptionService& encryption_;
};

}  // namespace tavik::encrypted_files
