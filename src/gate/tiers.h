#pragma once

#include "gate/capability.h"

// Who must ask is decided here alone; the flags that tools declare are only hints for clients.
namespace tavik::gate {

enum class Tier { Ask, Notify, Quiet };
TAVIK_ENUM(Tier, "ask", "notify", "quiet")

/// The built-in tools of which every call is put to the user.
bool is_destructive_tool(std::string_view name);
/// The built-in tools of which a call with risky arguments is put to the user.
bool is_escalating_tool(std::string_view name);
bool makes_repository_public(std::string_view name, const Json& args);

bool always_asks(const Capability& capability);
/// The tier of a call whose arguments raise nothing.
Tier static_tier(const Capability& capability, bool read_only);
Tier tier_of_call(const Capability& capability, bool read_only, const Json& args);

}  // namespace tavik::gate
