/*
 * Writes the audit rows that match a filter to a file, as CSV or JSON. Both public functions pass
 * their formatter to export_as, which queries, trims, formats and writes, and they log only after
 * the file is written. The rows and the finished text are held in memory together, so the row
 * limit also bounds how many rows that can be.
 */
#include "gate/audit/audit_export.h"

#include "base/log.h"
#include "base/text.h"

namespace tavik::gate {
namespace {

constexpr Logger logger{"tavik_lib::commands::vault"};
constexpr size_t max_exported_rows = 200'000;

/// Callers and their arguments are chosen by whoever calls, so no text can be trusted in a spreadsheet.
std::string csv_text(std::string text) {
    // The apostrophe goes in before the quoting, so that it ends up inside the quotes as the first
    // character of the cell: `=A1,B1` becomes `"'=A1,B1"`.
    if (!text.empty() && contains("=+-@\t\r", text.front())) text = fmt::format("'{}", text);
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    return fmt::format("\"{}\"", replace_all(text, "\"", "\"\""));
}

std::string as_csv(const std::vector<AuditLog>& rows) {
    // The header must keep the order of the values formatted below; nothing else ties the two
    // together.
    std::string csv =
        "id,created_at,capability_name,credential_names,caller,status,duration_ms,error_message,input_summary,"
        "response_summary\n";
    for (const auto& row : rows) {
        // Only the numbers and the status name go out without csv_text. Credential names are
        // joined with "|" to stay in one column.
        csv += fmt::format("{},{},{},{},{},{},{},{},{},{}\n", csv_text(row.id), row.created_at,
                           csv_text(row.capability_name), csv_text(join(row.credential_names, "|")),
                           csv_text(row.caller.value_or("")), enum_name(row.status), row.duration_ms,
                           csv_text(row.error_message.value_or("")),
                           csv_text(row.input_summary ? dump_json(*row.input_summary) : ""),
                           csv_text(row.response_summary.value_or("")));
    }
    return csv;
}

std::string as_json(const std::vector<AuditLog>& rows) {
    auto exported = Json::array();
    for (const auto& row : rows) {
        auto fields = to_json(row);
        auto& entry = exported.emplace_back(Json::object());
        // Only the fields named here are exported: `token_name`, `actual_command` and `via_temp`
        // stay out, as will any new field until it is listed.
        for (const auto* key : {"id", "created_at", "capability_name", "credential_names", "caller", "caller_ip",
                                "status", "duration_ms", "error_message", "input_summary", "response_summary"}) {
            entry[key] = std::move(fields[key]);
        }
    }
    return dump_json_pretty(exported);
}

Result<AuditExportResult> export_as(std::string (*format)(const std::vector<AuditLog>&), const AuditQueries& audit,
                                    const AuditFilter& filter, const fs::path& path) {
    // One row more than the limit is asked for, to learn whether others were left behind. If
    // 200,001 come back, the last and oldest is dropped and the export counts as truncated;
    // exactly 200,000 is a complete export.
    auto rows = TRY(audit.query_unpaged(filter, max_exported_rows + 1));
    const bool truncated = rows.size() > max_exported_rows;
    if (truncated) rows.pop_back();
    // The whole text is ready before the file is touched, so a failed query leaves an earlier
    // export as it was.
    const auto content = format(rows);
    TRY(write_file_atomically(path, content));
    return AuditExportResult{content.size(), rows.size(), truncated};
}

}  // namespace

Result<AuditExportResult> export_audit_csv(const AuditQueries& audit, const AuditFilter& filter, const fs::path& path) {
    const auto done = TRY(export_as(as_csv, audit, filter, path));
    logger.info("审计日志导出: {} ({} 行, {} 字节, 触达上限={})", path, done.rows, done.bytes, done.truncated);
    return done;
}

Result<AuditExportResult> export_audit_json(const AuditQueries& audit, const AuditFilter& filter,
                                            const fs::path& path) {
    const auto done = TRY(export_as(as_json, audit, filter, path));
    logger.info("审计日志 JSON 导出: {} ({} 行, {} 字节, 触达上限={})", path, done.rows, done.bytes, done.truncated);
    return done;
}

}  // namespace tavik::gate
