#pragma once

#include "crypto/cipher.h"
#include "store/database.h"

// Everything in the database that is sealed with the master key. A feature that seals data in a new place lists that
// place in sealed_data.cpp, or the next rotation loses it.
namespace tavik::vault {

enum class SealedPlace { Credential, History, Setting, ShareIdentity, WrappedKey };

struct SealedItem {
    SealedPlace place;
    std::string id;  ///< The row's id; for a setting, the key of its ciphertext half.
    /// A setting whose halves are not Base64 holds that error.
    Result<crypto::Sealed> value;

    /// What messages call it.
    std::string label() const;
};

Result<std::vector<SealedItem>> load_sealed_items(store::Database& db);
Status store_sealed_item(store::Database& db, const SealedItem& item, const crypto::Sealed& value);

}  // namespace tavik::vault
