#pragma once

#include "base/scheduler.h"
#include "mqtt/cache.h"
#include "store/settings.h"
#include "vault/credential_rows.h"

namespace tavik::mqtt {

struct CleanupCounts {
    int64_t trimmed = 0;  ///< Rows over a topic's count limit.
    int64_t expired = 0;  ///< Rows older than the retention.
};

/// Keeps the history within its limits, and drops the caches of brokers that are gone. Latest values stay as long
/// as their broker.
class Cleaner {
public:
    static constexpr Duration first_delay = 180s;
    static constexpr Duration pause = 3600s;

    Cleaner(store::Database& db, const store::Settings& settings, const vault::CredentialRows& credentials,
            const Clock& clock)
        : db_(db), cache_(db), settings_(settings), credentials_(credentials), clock_(clock) {}

    void start(Scheduler& scheduler) const;

    /// Never fails: each step logs its own failure, and the next one runs.
    CleanupCounts round() const;

private:
    void clear_deleted_brokers() const;
    int64_t trim_by_count() const;
    int64_t delete_by_age() const;

    store::Database& db_;
    const Cache cache_;
    const store::Settings& settings_;
    const vault::CredentialRows& credentials_;
    const Clock& clock_;
};

}  // namespace tavik::mqtt
