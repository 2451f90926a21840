#pragma once

#include "store/database.h"
#include "vault/encryption_service.h"

namespace tavik::vault {

enum class KeyState { Healthy, Mismatch };
TAVIK_ENUM(KeyState, "healthy", "mismatch")

/// A legacy rotation re-sealed only credentials and settings, so what else was made before it may no longer open.
struct KeyHealth {
    KeyState state = KeyState::Healthy;
    std::optional<int64_t> legacy_rotation_at;
    std::vector<std::string> affected_folders;
    uint64_t affected_files = 0;
    bool affected_share_identity = false;
    bool legacy_notice_acked = false;
};
TAVIK_RECORD(KeyHealth, state, legacy_rotation_at, affected_folders, affected_files, affected_share_identity,
             legacy_notice_acked)

Result<KeyHealth> key_health(store::Database& db, const EncryptionService& encryption);
Status acknowledge_legacy_rotation(store::Database& db, int64_t rotation_at);

}  // namespace tavik::vault
