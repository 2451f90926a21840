/*
 * Decides whether a call is put to the user, announced or run quietly. `static_tier` gives the
 * tier that holds before arguments are seen, and `tier_of_call` can only raise it to `Ask`, never
 * lower it.
 */
#include "gate/tiers.h"

#include <algorithm>

namespace tavik::gate {
namespace {

bool escalates(const Builtin& tool, const Json& args) {
    return makes_public(tool, args) || std::ranges::any_of(tool.escalations, [&](const Escalation& escalation) {
               return escalation.applies(args);
           });
}

}  // namespace

bool makes_public(const Builtin& tool, const Json& args) {
    return tool.going_public && tool.going_public->applies(args);
}

bool can_escalate(const Builtin& tool) {
    return tool.going_public || !tool.escalations.empty();
}

bool always_asks(const Capability& capability, const Builtin& executor) {
    // A user's capability may bear the name of a tool, but doesn't do what that tool does.
    return capability.is_builtin ? executor.requires_confirm : capability.require_confirm;
}

// `read_only` comes from the executor even for a user's capability.
Tier static_tier(const Capability& capability, const Builtin& executor) {
    if (always_asks(capability, executor)) return Tier::Ask;
    return executor.read_only ? Tier::Quiet : Tier::Notify;
}

Tier tier_of_call(const Capability& capability, const Builtin& executor, const Json& args) {
    // Escalations belong to the built-in tool's policy, so a user's capability keeps its static
    // tier whatever the arguments.
    if (capability.is_builtin && escalates(executor, args)) return Tier::Ask;
    return static_tier(capability, executor);
}

}  // namespace tavik::gate
