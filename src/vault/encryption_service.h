#pragma once

#include <shared_mutex>

#include "crypto/cipher.h"

namespace tavik::vault {

using crypto::Sealed;

/// Opens credential values one after another, the key set up once; it lives no longer than the `VaultKey` it came
/// from, on one thread.
class ValueOpener {
public:
    ValueOpener(ValueOpener&&) = default;
    ~ValueOpener();

    /// Opens a value that must be text into memory of the opener's, which the view shows until the next open and
    /// which is wiped when the opener goes: one value after another needs no allocation for each.
    Result<std::string_view> open_text(std::string_view nonce, std::string_view ciphertext);

private:
    friend class VaultKey;
    explicit ValueOpener(const Secret& key) : opener_(key) {}

    crypto::VaultOpener opener_;
    std::string plaintext_;
};

/// The use of the master key; no rotation can begin while this lives. Take it before reading a sealed value and keep
/// it until a newly sealed one is stored: otherwise a rotation in between leaves data under a key that is gone.
/// Take it before a database transaction, not inside one.
class VaultKey {
public:
    Result<Sealed> seal(std::string_view plaintext) const { return crypto::vault_encrypt(key_, plaintext); }
    Result<Secret> open(const Sealed& sealed) const { return crypto::vault_decrypt(key_, sealed); }
    /// HKDF-SHA256 with the master key as input key material.
    Result<Secret> derive(std::string_view salt, std::string_view info) const {
        return crypto::derive_subkey(key_, salt, info);
    }
    /// Opens a value that must be text.
    Result<Secret> decrypt_credential_value(const Sealed& sealed) const;
    ValueOpener opener() const { return ValueOpener(key_); }

private:
    friend class EncryptionService;
    VaultKey(std::shared_mutex& mutex, const Secret& key) : lock_(mutex), key_(key) {}

    std::shared_lock<std::shared_mutex> lock_;
    const Secret& key_;
};

/// Holds the master key.
class EncryptionService {
public:
    struct StartingKey {
        Secret key;
        bool matches_data = true;
    };

    explicit EncryptionService(StartingKey start) : key_(std::move(start.key)), matches_data_(start.matches_data) {}

    VaultKey vault_key() const { return {mutex_, key_}; }

    /// False when the start found that the keyring's key doesn't open the stored data, or could not tell.
    bool key_matches_data() const { return matches_data_; }

    /// Hands `replace` the key itself, while nobody else can use it.
    template <class Replace>
    auto with_exclusive_key(Replace replace) {
        std::lock_guard lock(mutex_);
        return replace(key_);
    }

private:
    mutable std::shared_mutex mutex_;
    Secret key_;
    const bool matches_data_;
};

}  // namespace tavik::vault
