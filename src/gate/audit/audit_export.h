#pragma once

#include "base/files.h"
#include "gate/audit/audit_queries.h"

namespace tavik::gate {

struct AuditExportResult {
    uint64_t bytes = 0;
    uint64_t rows = 0;
    /// More rows matched than an export holds.
    bool truncated = false;
};
TAVIK_RECORD(AuditExportResult, bytes, rows, truncated)

/// For spreadsheets: a text that would be taken for a formula gets a leading apostrophe.
Result<AuditExportResult> export_audit_csv(const AuditQueries& audit, const AuditFilter& filter, const fs::path& path);
Result<AuditExportResult> export_audit_json(const AuditQueries& audit, const AuditFilter& filter, const fs::path& path);

}  // namespace tavik::gate
