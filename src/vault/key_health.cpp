/*
 * Tells whether the stored data fits the master key and what a legacy rotation may have left
 * unreadable. The audit log yields the time of the newest such rotation, and that time is the
 * cutoff for the folders, files and share identity made before it. An acknowledgement is stored as
 * the same time, so it covers one rotation and a later one brings the notice back.
 */
#include "vault/key_health.h"

#include "vault/master_key_store.h"
#include "vault/rotation.h"

namespace tavik::vault {
namespace {

constexpr std::string_view acknowledgement_key = "legacy_rotation_notice_ack";

Result<std::optional<int64_t>> newest_legacy_rotation(store::Database& db) {
    std::optional<int64_t> newest;
    TRY(db.for_each(
        "SELECT created_at, input_summary FROM vault_audit_logs WHERE capability_name = ?1 ORDER BY created_at DESC LIMIT 1000",
        {rotation_audit_name}, [&](store::Row& row) {
            const auto at = row.next<int64_t>();
            const auto input = parse_json(row.next<std::optional<std::string>>().value_or(""));
            // Rows come newest first, so the first match is kept. A summary that is absent or
            // can't be parsed counts as legacy, just like one without "scheme".
            if (!newest && !(input && has_member(*input, "scheme"))) newest = at;
        }));
    return newest;
}

/// `column` of the rows that were made before that time, or whose local creation time can't be read.
Result<std::vector<std::string>> made_before(store::Database& db, int64_t time, std::string_view column,
                                             std::string_view rows) {
    // `column` and `rows` are pasted in as SQL, and `rows` must bring its own WHERE for the AND to
    // follow. `IS NOT` also catches text for which datetime() gives NULL. The times are local: at
    // UTC+8, 08:00:00 is compared as 00:00:00 UTC.
    return db.query<std::string>(fmt::format(R"sql(
        SELECT {} FROM {} AND (
            created_at IS NULL OR datetime(trim(created_at)) IS NOT trim(created_at)
            OR unixepoch(trim(created_at), 'utc') < ?1)
        ORDER BY created_at DESC)sql",
                                             column, rows),
                                 {time});
}

}  // namespace

Result<KeyHealth> key_health(store::Database& db, const EncryptionService& encryption) {
    KeyHealth health{.state = encryption.key_matches_data() ? KeyState::Healthy : KeyState::Mismatch};
    health.legacy_rotation_at = TRY(newest_legacy_rotation(db));
    if (!health.legacy_rotation_at) return health;

    const auto at = *health.legacy_rotation_at;
    health.affected_folders = TRY(made_before(db, at, "display_name", "locked_folders WHERE deleted_at IS NULL"));
    health.affected_files = TRY(made_before(db, at, "id", "locked_files WHERE deleted_at IS NULL")).size();
    health.affected_share_identity = !TRY(made_before(db, at, "id", "share_identity WHERE id = 'default'")).empty();
    // Without a stored entry the optional is empty and equals no string, so the notice counts as
    // not acknowledged.
    health.legacy_notice_acked = TRY(vault_meta_get(db, acknowledgement_key)) == std::to_string(at);
    return health;
}

Status acknowledge_legacy_rotation(store::Database& db, int64_t rotation_at) {
    return vault_meta_set(db, acknowledgement_key, std::to_string(rotation_at));
}

}  // namespace tavik::vault
