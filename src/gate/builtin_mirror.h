#pragma once

#include <span>

#include "gate/capability_store.h"
#include "gate/tool.h"

namespace tavik::gate {

/// Brings the built-in rows in line with the tools: adds new ones, renews changed ones, removes those that are gone.
/// What the user chose for a row, and the user's own capabilities, stay as they are.
Status mirror_builtins(CapabilityStore& store, std::span<const Builtin> tools, int64_t now);

}  // namespace tavik::gate
