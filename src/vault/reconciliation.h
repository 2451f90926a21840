#pragma once

#include "vault/encryption_service.h"
#include "vault/master_key_store.h"

namespace tavik::vault {

/// Gets the master key from the keyring, making one on a first start, and finishes or undoes a rotation that was cut
/// short. Fails only when no key can be had; a key that doesn't fit the data is reported, and nothing is rewritten.
Result<EncryptionService::StartingKey> load_master_key(store::Database& db, const MasterKeyStore& slots);

}  // namespace tavik::vault
