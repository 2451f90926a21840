#include "share/ledger.h"

#include <sys/stat.h>

namespace tavik::share {
namespace {

#define PACK_COLUMNS                                                                                               \
    "SELECT id, pack_path, display_name, item_count, size_bytes, recipient_note, recipient_count, password_hint, " \
    "expires_at, created_at, 0 FROM share_packs "
constexpr std::string_view live_by_id = PACK_COLUMNS "WHERE id = ?1 AND deleted_at IS NULL";
constexpr std::string_view live_newest_first = PACK_COLUMNS "WHERE deleted_at IS NULL ORDER BY created_at DESC";
#undef PACK_COLUMNS

bool file_gone(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0;
}

}  // namespace

Status ShareLedger::insert(const SharePack& pack) {
    TRY(
        db_.execute("INSERT INTO share_packs (id, pack_path, display_name, item_count, size_bytes, recipient_note, "
                    "password_hint, expires_at, recipient_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                    {pack.id, pack.pack_path, pack.display_name, pack.item_count, pack.size_bytes, pack.recipient_note,
                     pack.password_hint, pack.expires_at, pack.recipient_count}));
    return {};
}

Result<std::optional<SharePack>> ShareLedger::get(std::string_view id) const {
    return db_.query_one<SharePack>(live_by_id, {id});
}

Result<std::vector<SharePack>> ShareLedger::list() const {
    auto packs = TRY(db_.query<SharePack>(live_newest_first));
    for (auto& pack : packs) pack.pack_missing = file_gone(pack.pack_path);
    return packs;
}

Status ShareLedger::forget(std::string_view id) {
    TRY(
        db_.execute("UPDATE share_packs SET deleted_at = datetime('now','localtime') "
                    "WHERE id = ?1 AND deleted_at IS NULL",
                    {id}));
    return {};
}

}  // namespace tavik::share
