#pragma once

#include "base/clock.h"
#include "commands/command_table.h"
#include "desktop/lock_flag.h"
#include "gate/gate_service.h"

namespace tavik::mcp {

/// Lets the built-in chat list and call the capabilities. Its calls pass the gate like any other, without a token.
void register_chat_tool_commands(CommandTable& table, gate::GateService& gate, const desktop::LockFlag& lock_flag,
                                 const Clock& clock);

}  // namespace tavik::mcp
