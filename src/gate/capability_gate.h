#pragma once

#include "gate/approval/approval_gate.h"
#include "gate/capability_store.h"
#include "gate/executors.h"
#include "gate/kill_switch.h"
#include "gate/tool.h"
#include "store/audit.h"

namespace tavik::gate {

/// The one road from an agent to a tool: kill switch, approval, the run, masking and the audit row.
class CapabilityGate {
public:
    struct Needs {
        const KillSwitch& kill_switch;
        const CapabilityStore& capabilities;
        const Executors& executors;
        ApprovalGate& approvals;
        Presenter& presenter;
        const vault::LeakWatch& leak_watch;
        store::AuditWriter& audit;
        const vault::AccessChain& access;
        const Clock& clock;
    };

    explicit CapabilityGate(Needs needs) : needs_(needs) {}

    /// Blocks while the user is asked and while the tool runs; any number of calls may do so at once. When
    /// `context.stop` fires, the prompt is withdrawn or the tool stopped, and the call is audited as cut off.
    Result<ToolOutput> call(ExecContext& context, const std::string& name, Json args);

private:
    const Needs needs_;
};

}  // namespace tavik::gate
