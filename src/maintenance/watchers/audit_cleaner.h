#pragma once

#include "base/scheduler.h"
#include "store/settings.h"

namespace tavik::maintenance {

struct AuditRetention {
    /// Zero or less keeps every row.
    int64_t days = 0;
    int64_t default_days = 0;
};
TAVIK_RECORD(AuditRetention, days, default_days)

/// Deletes old audit rows, daily and on request.
class AuditCleaner {
public:
    AuditCleaner(store::Database& db, store::Settings& settings, const Clock& clock)
        : db_(db), settings_(settings), clock_(clock) {}

    void start(Scheduler& scheduler);

    AuditRetention retention() const;
    Status set_retention(int64_t days);
    /// Returns how many rows went.
    Result<int64_t> purge_now();

private:
    void clean();
    Result<int64_t> audit_retention_days() const;
    Result<int64_t> purge_older_than(int64_t days);

    store::Database& db_;
    store::Settings& settings_;
    const Clock& clock_;
};

}  // namespace tavik::maintenance
