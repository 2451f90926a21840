#pragma once

#include "gate/capability.h"
#include "gate/tool.h"

// A built-in tool's tier comes from its own policy; a user's capability asks when its record says so.
namespace tavik::gate {

enum class Tier { Ask, Notify, Quiet };
TAVIK_ENUM(Tier, "ask", "notify", "quiet")

bool makes_public(const Builtin& tool, const Json& args);
/// Whether some arguments could raise a call of the tool to asking.
bool can_escalate(const Builtin& tool);

bool always_asks(const Capability& capability, const Builtin& executor);
/// The tier of a call whose arguments raise nothing.
Tier static_tier(const Capability& capability, const Builtin& executor);
Tier tier_of_call(const Capability& capability, const Builtin& executor, const Json& args);

}  // namespace tavik::gate
