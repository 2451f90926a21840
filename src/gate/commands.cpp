/*
 * Binds command names to calls on the gate's parts. register_gate_commands takes the GateService
 * apart and hands each group of commands just the parts it uses. The braces after a command's name
 * list its arguments in the order of the lambda's parameters, so the two have to change together.
 * The lambdas hold references to the parts, so the GateService must outlive the last command the
 * table runs, an export still in progress included.
 */
#include "commands/command_table.h"
#include "gate/audit/audit_export.h"
#include "gate/gate_service.h"

namespace tavik::gate {
namespace {

void register_capability_commands(CommandTable& table, CapabilityService& capabilities) {
    table.sync("vault_list_capabilities", {}, [&] { return capabilities.list(); });
    table.sync("vault_capability_meta", {}, [&] { return capabilities.meta(); });
    table.sync("vault_create_capability", {"input"},
               [&](CreateCapabilityInput input) { return capabilities.create(input); });
    // An update takes a whole CreateCapabilityInput, as a creation does, with the id as an
    // argument of its own.
    table.sync("vault_update_capability", {"id", "input"},
               [&](std::string id, CreateCapabilityInput input) { return capabilities.update(id, input); });
    table.sync("vault_toggle_capability", {"id", "enabled"},
               [&](std::string id, bool enabled) { return capabilities.toggle(id, enabled); });
    table.sync("vault_delete_capability", {"id"}, [&](std::string id) { return capabilities.remove(id); });
    table.sync("vault_unpin_capability", {"id"}, [&](std::string id) { return capabilities.unpin(id); });
}

// The exemption commands talk to Exemptions directly. It is the same object that GateService gives
// its ApprovalGate.
void register_approval_commands(CommandTable& table, ApprovalGate& approvals, Exemptions& exemptions) {
    table.sync("vault_approval_get_pending", {"requestId"}, [&](std::string id) { return approvals.get_pending(id); });
    table.sync("vault_approval_resolve", {"requestId", "decision"},
               [&](std::string id, ApprovalDecision decision) { return approvals.resolve(id, decision); });
    // A batch id and a request id are both plain strings, so the compiler would not notice if one
    // were passed to the other's call.
    table.sync("vault_approval_resolve_batch", {"batchId", "decision"},
               [&](std::string id, ApprovalDecision decision) { return approvals.resolve_batch(id, decision); });
    table.sync("vault_approval_pending_count", {}, [&] { return approvals.pending_count(); });
    table.sync("vault_approval_focus_pending", {}, [&] { return approvals.focus_pending(); });

    table.sync("vault_approval_list_session_exempt", {}, [&] { return exemptions.list(); });
    // The body has no return, so this command yields no value, unlike its neighbours, which pass
    // on what their call returns.
    table.sync("vault_approval_clear_session_exempt", {}, [&] { exemptions.clear(); });
    table.sync("vault_approval_revoke_exempt", {"key"}, [&](std::string key) { return exemptions.revoke(key); });
}

void register_kill_switch_commands(CommandTable& table, KillSwitch& kill_switch) {
    table.sync("vault_ai_is_disabled", {}, [&] { return kill_switch.ai_disabled(); });
    table.sync("vault_ai_set_disabled", {"disabled"},
               [&](bool disabled) { return kill_switch.set_ai_disabled(disabled); });
}

// Optional arguments get their defaults here, before AuditQueries or an export sees them.
void register_audit_commands(CommandTable& table, const AuditQueries& audit) {
    using Filter = std::optional<AuditFilter>;
    using Number = std::optional<int64_t>;

    table.sync("vault_list_audit_logs", {"filter"},
               [&](Filter filter) { return audit.query(filter.value_or(AuditFilter{})); });
    table.sync("vault_get_audit_log", {"id"}, [&](std::string id) { return audit.find(id); });
    // Only topN has a default. A call without arguments reaches stats as two empty bounds and 10.
    table.sync("vault_audit_stats", {"startAt", "endAt", "topN"}, [&](Number start_at, Number end_at, Number top_n) {
        return audit.stats(start_at, end_at, top_n.value_or(10));
    });
    // A long export must not hold up the answer to an approval.
    table.async("vault_export_audit_csv", {"filter", "destPath"}, [&](Filter filter, std::string path) {
        // Without a filter the export starts from the same default AuditFilter as
        // vault_list_audit_logs does.
        return export_audit_csv(audit, filter.value_or(AuditFilter{}), path);
    });
    table.async("vault_export_audit_json", {"filter", "destPath"}, [&](Filter filter, std::string path) {
        return export_audit_json(audit, filter.value_or(AuditFilter{}), path);
    });
}

}  // namespace

void register_gate_commands(CommandTable& table, GateService& gate) {
    register_capability_commands(table, gate.capabilities);
    register_approval_commands(table, gate.approvals, gate.exemptions);
    register_kill_switch_commands(table, gate.kill_switch);
    register_audit_commands(table, gate.audit);
}

}  // namespace tavik::gate
