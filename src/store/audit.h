#pragma once

#include "base/clock.h"
#include "store/database.h"

namespace tavik::store {

enum class AuditStatus { Success, Error, Rejected };
TAVIK_ENUM(AuditStatus, "success", "error", "rejected")

/// The address of every caller: nothing reaches Tavik from another machine.
inline constexpr const char* local_caller_ip = "127.0.0.1";

/// What happened, already free of secrets: the writer masks nothing.
struct AuditEntry {
    std::string capability_name;
    std::vector<std::string> credential_names;
    std::optional<std::string> caller;
    std::optional<std::string> token_name;
    std::optional<std::string> caller_ip;
    std::optional<Json> input_summary;
    std::optional<std::string> actual_command;
    std::optional<std::string> response_summary;
    AuditStatus status = AuditStatus::Success;
    std::optional<std::string> error_message;
    int64_t duration_ms = 0;
    bool via_temp = false;
};

/// A stored row. `db.query<AuditLog>` reads it from `audit_log_columns`.
struct AuditLog : AuditEntry {
    std::string id;
    int64_t created_at = 0;
};
TAVIK_RECORD(AuditLog, id, capability_name, credential_names, caller, token_name, caller_ip, input_summary,
             actual_command, response_summary, status, error_message, duration_ms, created_at, via_temp)

inline constexpr std::string_view audit_log_columns =
    "id, capability_name, credential_names, caller, token_name, caller_ip, input_summary, actual_command, "
    "response_summary, status, error_message, duration_ms, created_at, via_temp";
/// The same, with nothing in the place of the input, the command and the response: what a scan that never shows them
/// reads.
inline constexpr std::string_view audit_log_outline_columns =
    "id, capability_name, credential_names, caller, token_name, caller_ip, NULL, NULL, NULL, status, error_message, "
    "duration_ms, created_at, via_temp";

class AuditWriter {
public:
    AuditWriter(Database& db, const Clock& clock) : db_(db), clock_(clock) {}

    /// Returns the new row's id.
    Result<std::string> insert_audit_log(const AuditEntry& entry);

    /// For an action that stands whether or not its row can be written: a failure is only logged.
    void record(const AuditEntry& entry);
    /// The same, with what `alongside` writes in the row's commit, so that one sync makes both durable and a crash
    /// keeps both or neither. Should that commit fail, `alongside` writes on its own: what it records stands whether
    /// or not the row can be written.
    void record(const AuditEntry& entry, const std::function<void()>& alongside);

private:
    Database& db_;
    const Clock& clock_;
};

}  // namespace tavik::store
