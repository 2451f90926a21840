#pragma once

#include "base/record.h"
#include "store/audit.h"

namespace tavik::gate {

using store::AuditLog;
using store::AuditStatus;

struct AuditFilter {
    std::optional<std::string> capability_name;
    std::optional<AuditStatus> status;
    std::optional<int64_t> start_at;
    std::optional<int64_t> end_at;
    /// Looked for in the capability's name, the caller and the input; "%" and "_" are wildcards.
    std::optional<std::string> keyword;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
    std::optional<bool> via_temp_only;
};
TAVIK_RECORD(AuditFilter, capability_name, status, start_at, end_at, keyword, limit, offset, via_temp_only)

struct AuditStatBucket {
    std::string key;
    int64_t count = 0;
};
TAVIK_RECORD(AuditStatBucket, key, count)

struct AuditStats {
    int64_t total = 0;
    int64_t success = 0;
    int64_t error = 0;
    int64_t rejected = 0;
    double avg_duration_ms = 0;
    std::vector<AuditStatBucket> top_capabilities;
    std::vector<AuditStatBucket> top_callers;
    std::vector<AuditStatBucket> top_credentials;
};
TAVIK_RECORD(AuditStats, total, success, error, rejected, avg_duration_ms, top_capabilities, top_callers,
             top_credentials)

/// The name of the scoped token to whose own rows a query is limited.
using AuditScope = std::optional<std::string>;

/// How much of each row a query reads. An outline leaves out the input, the command and the response: the tools
/// never show them, and an input may be a mebibyte that a scan of thousands of rows would read and parse for nothing.
enum class AuditColumns { All, Outline };

/// Reads the audit log. Rows come newest first, and times are Unix seconds, both ends included.
class AuditQueries {
public:
    explicit AuditQueries(store::Database& db) : db_(db) {}

    /// One page: 100 rows unless the filter says otherwise, 1000 at most.
    Result<std::vector<AuditLog>> query(const AuditFilter& filter, const AuditScope& scope = {},
                                        AuditColumns columns = AuditColumns::All) const;
    /// Up to `limit` rows, whatever the filter says about paging.
    Result<std::vector<AuditLog>> query_unpaged(const AuditFilter& filter, int64_t limit,
                                                AuditColumns columns = AuditColumns::All) const;
    Result<std::optional<AuditLog>> find(std::string_view id) const;

    /// The top lists have 1 to 50 entries.
    Result<AuditStats> stats(std::optional<int64_t> start_at, std::optional<int64_t> end_at, int64_t top_n,
                             const AuditScope& scope = {}) const;

private:
    store::Database& db_;
};

}  // namespace tavik::gate
