#pragma once

#include "base/record.h"
#include "store/database.h"

// The sender's list of the packs made here: where each went and what it held, never its passphrase nor who could
// open it, only how many recipients.
namespace tavik::share {

struct SharePack {
    std::string id;
    std::string pack_path;
    std::string display_name;
    int64_t item_count = 0;
    int64_t size_bytes = 0;
    std::optional<std::string> recipient_note;
    int64_t recipient_count = 0;
    std::optional<std::string> password_hint;
    std::optional<std::string> expires_at;
    std::string created_at;
    bool pack_missing = false;  ///< Not stored: nothing is at `pack_path` any more.
};
TAVIK_CAMEL_RECORD(SharePack, id, pack_path, display_name, item_count, size_bytes, recipient_note, recipient_count,
                   password_hint, expires_at, created_at, pack_missing)

class ShareLedger {
public:
    explicit ShareLedger(store::Database& db) : db_(db) {}

    Status insert(const SharePack& pack);
    Result<std::optional<SharePack>> get(std::string_view id) const;
    /// Newest first, each marked when its file is gone.
    Result<std::vector<SharePack>> list() const;
    /// Hides the row; succeeds whether or not one was live.
    Status forget(std::string_view id);

private:
    store::Database& db_;
};

}  // namespace tavik::share
