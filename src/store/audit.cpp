/*
 * Writes audit rows through the shared Database and stamps them with the injected clock. Both
 * record overloads go through insert_audit_log and turn its failure into a warning, so a caller is
 * never told that the row is missing. The overload with a callback joins row and callback in one
 * transaction and falls back to the callback alone.
 */
#include "store/audit.h"

#include "base/log.h"
#include "base/random.h"

namespace tavik::store {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::capability"};

}  // namespace

Result<std::string> AuditWriter::insert_audit_log(const AuditEntry& entry) {
    // Formatted once and reused. The column list comes from audit_log_columns, so the fourteen
    // values below must follow its order: id first, created_at thirteenth, via_temp last. A new
    // column needs a change in the list, the placeholders and the values together.
    static const auto insert = fmt::format(
        "INSERT INTO vault_audit_logs ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        audit_log_columns);
    auto id = new_uuid();
    // An absent summary stays absent instead of becoming JSON text.
    const auto input = entry.input_summary ? std::optional(dump_json(*entry.input_summary)) : std::nullopt;
    // The creation time is taken here, not from the entry, so it is the moment of writing;
    // duration_ms is what the caller measured.
    TRY(db_.execute(insert, {id, entry.capability_name, entry.credential_names, entry.caller, entry.token_name,
                             entry.caller_ip, input, entry.actual_command, entry.response_summary, entry.status,
                             entry.error_message, entry.duration_ms, clock_.unix_seconds(), entry.via_temp}));
    return id;
}

void AuditWriter::record(const AuditEntry& entry) {
    if (const auto written = insert_audit_log(entry); !written) logger.warn("写入审计日志失败: {}", written.error());
}

// The callback must bear being run twice. If the insert fails, it runs only once, after the
// rollback; if the commit fails, its first writes have been undone and it runs again. Anything it
// changes outside the database is not undone.
void AuditWriter::record(const AuditEntry& entry, const std::function<void()>& alongside) {
    const auto written = db_.transaction([&]() -> Result<std::string> {
        // The row goes first: when it cannot be written, TRY leaves the lambda before the callback
        // has done anything, and the failure makes the transaction roll back.
        auto id = TRY(insert_audit_log(entry));
        alongside();
        return id;
    });
    if (written) return;
    logger.warn("写入审计日志失败: {}", written.error());
    // Reached only once the transaction has ended, so these writes are no longer tied to the
    // failed row.
    alongside();
}

}  // namespace tavik::store
