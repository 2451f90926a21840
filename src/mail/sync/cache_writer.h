#pragma once

#include "mail/records.h"
#include "mail/sync/passes.h"
#include "store/database.h"

// The cache's half of a run: every row that a synchronisation writes.
// The cache's half of a run: every row that a synchronisation writes.
namespace tavik::mail::sync {

/// The cache's side of one run, once the server work is done.
class MailCacheWriter {
public:
    MailCacheWriter(store::Database& db, const MailAccount& account, const std::string& folder, int64_t now)
        : db_(db), account_(account), folder_(folder), now_(now) {}

    Result<int64_t> wipe();

    Result<int64_t> delete_gone(const std::vector<int64_t>& uids);

    Result<int64_t> copy_flags(const std::vector<FlagUpdate>& updates);

    using Stored = std::function<void(const ParsedHeader&, bool cached)>;

    /// One commit, and so one sync of the disk, for each run of rows rather than each row. A row that fails leaves the
    /// rows before it stored, and ends the run with its error. The headers come parsed, since the transaction keeps
    /// other writers waiting.
    Status store_headers(const std::vector<ParsedHeader>& headers, std::optional<uint32_t> uid_validity,
                         const Stored& stored);

    /// Rows written before the server reported a UIDVALIDITY take it now.
    Status stamp_validity(uint32_t uid_validity);

    /// Only the newest messages keep their bodies; a failure here costs nothing but space.
    void trim_bodies();

    Status stamp_account();

private:
    /// Inserts the message, or takes only its flags when it is cached already; says whether it was. Called inside the
    /// run's transaction, so that nothing comes between the insert and the update. The insert tells by its count of
    /// changes whether the row was new: reading an answer back from it would make the engine journal every page that
    /// the statement touches, which cost a third of the insert.
    Result<bool> store_header(const ParsedHeader& header, std::optional<uint32_t> uid_validity);

    store::Database& db_;
    const MailAccount& account_;
    const std::string& folder_;
    const int64_t now_;
};

}  // namespace tavik::mail::sync
