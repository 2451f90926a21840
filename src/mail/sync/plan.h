#pragma once

#include <set>

#include "mail/imap/mailbox.h"
#include "store/database.h"

// What a run will do, decided from what the cache holds and what the server reports, before anything changes.
namespace tavik::mail::sync {

/// What the cache holds of the folder before the run.
struct LocalView {
    std::set<int64_t> uids;
    enum class Validity { None, One, Inconsistent } validity = Validity::None;
    int64_t stored_validity = 0;
};

struct Mode {
    bool incremental = false;
    int64_t floor = 0;
    bool wipe_local = false;

    std::string debug_form() const;
};

Result<LocalView> local_view(store::Database& db, std::string_view account_id, std::string_view folder);

/// Incremental from the lowest cached UID while the UIDVALIDITY holds; else a first fetch, which drops the old rows.
Mode decide(const LocalView& local, const imap::MailboxState& state);

/// Whether the run may tell the user about this message.
bool may_announce(const Mode& mode, const LocalView& local, int64_t uid);

}  // namespace tavik::mail::sync
