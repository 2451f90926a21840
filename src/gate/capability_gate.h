#pragma once

#include "gate/capability_store.h"
#include "gate/executors.h"
#include "gate/kill_switch.h"

namespace tavik::gate {

/// The one road from an agent to a tool: kill switch, approval, the run, masking and the audit row.
class CapabilityGate {
public:
    /// Blocks while the user is asked and while the tool runs; any number of calls may do so at once. When
    /// `context.stop` fires, the prompt is withdrawn or the tool stopped, and the call is audited as cut off.
    Result<ToolOutput> call(ExecContext& context, const std::string& name, Json args);
};

}  // namespace tavik::gate
