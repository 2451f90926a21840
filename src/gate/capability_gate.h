#pragma once

#include <list>
#include <memory>
#include <mutex>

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

    /// Writes the audit row of every call still under way as cut off, for the exit, which waits for them no longer and
    /// ends the process before they could write their own; a row of their own that still comes is not written. How
    /// many rows it wrote.
    size_t record_cut_off();

    /// A call between its arrival at the gate and its audit row.
    struct UnderWay {
        store::AuditEntry entry;
        Duration started;
        std::atomic<bool> recorded = false;
    };

private:
    const Needs needs_;
    std::mutex under_way_mutex_;
    std::list<std::shared_ptr<UnderWay>> under_way_;
};

}  // namespace tavik::gate
