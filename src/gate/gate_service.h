#pragma once

#include "base/signals.h"
#include "gate/audit/audit_queries.h"
#include "gate/capability_gate.h"
#include "gate/capability_service.h"
#include "vault/vault_service.h"

namespace tavik::gate {

/// Owns the gate's parts. Features are handed the parts that they need, not the whole.
class GateService {
public:
    GateService(vault::VaultService& vault, const net::HttpClient& http, Presenter& presenter, const Events& events,
                Scheduler& scheduler, const Clock& clock);

    /// Until this is called, no capability has an executor.
    Status start(std::vector<Builtin> tools);

    KillSwitch kill_switch;
    CapabilityStore store;
    Executors executors;
    const HttpTemplates templates;
    CapabilityService capabilities;
    Exemptions exemptions;
    ApprovalGate approvals;
    const AuditQueries audit;
    CapabilityGate capability_gate;

private:
    tavik::store::Database& db_;
    Connection kinds_listening_;
};

void register_gate_commands(CommandTable& table, GateService& gate);

}  // namespace tavik::gate
