#pragma once

#include "store/audit.h"
#include "vault/encryption_service.h"
#include "vault/master_key_store.h"

namespace tavik::vault {

inline constexpr const char* rotation_audit_name = "__vault_rotate_master_key__";

struct RotationSummary {
    uint64_t credentials = 0;
    uint64_t config_entries = 0;
    uint64_t other_keys = 0;
    /// The new key is in use but only the pending slot holds it; the next start completes the switch.
    bool finish_on_restart = false;
};
TAVIK_RECORD(RotationSummary, credentials, config_entries, other_keys, finish_on_restart)

/// Replaces the master key. At every moment the keyring holds the key that the committed data needs: the new key is
/// parked before the data changes, and the old one is overwritten only after.
class KeyRotation {
public:
    KeyRotation(store::Database& db, const MasterKeyStore& slots, EncryptionService& encryption,
                store::AuditWriter& audit, const Clock& clock)
        : db_(db), slots_(slots), encryption_(encryption), audit_(audit), clock_(clock) {}

    Result<RotationSummary> rotate();

private:
    Result<RotationSummary> replace(Secret& key);
    Status secure_current_key(const Secret& key);
    bool switch_over(const Secret& key);
    void report(const RotationSummary& summary, Duration elapsed);

    store::Database& db_;
    const MasterKeyStore& slots_;
    EncryptionService& encryption_;
    store::AuditWriter& audit_;
    const Clock& clock_;
    /// Guarded by the key's exclusive lock.
    bool main_slot_is_stale_ = false;
};

}  // namespace tavik::vault
