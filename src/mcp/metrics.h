#pragma once

#include <atomic>

#include "base/clock.h"
#include "base/record.h"

namespace tavik::store {
class Database;
}

namespace tavik::mcp {

struct Counters {
    using Counter = std::atomic<uint64_t>;

    Counter requests = 0;
    Counter errors = 0;  ///< Requests to /mcp whose token was refused.
    Counter tool_calls = 0;
    Counter tool_successes = 0;
    Counter tool_errors = 0;
    Counter hook_resolves = 0;
    Counter hook_leak_checks = 0;
    Counter hook_leaks = 0;
};

struct RowCounts {
    int64_t credentials_active = 0;
    int64_t credentials_deleted = 0;
    int64_t capabilities_total = 0;
    int64_t capabilities_enabled = 0;
    int64_t audit_logs_total = 0;
    std::optional<int64_t> audit_first_at;
    std::optional<int64_t> audit_last_at;
};
TAVIK_RECORD(RowCounts, credentials_active, credentials_deleted, capabilities_total, capabilities_enabled,
             audit_logs_total, audit_first_at, audit_last_at)

Result<RowCounts> metrics_row_counts(store::Database& db);

/// In Prometheus's text format.
std::string render_metrics(const Counters& counters, Duration uptime, size_t watched_secrets,
                           const std::optional<RowCounts>& rows);

}  // namespace tavik::mcp
