#pragma once

#include "commands/command_table.h"
#include "mcp/mcp_service.h"

namespace tavik::maintenance {

/// `vault_collect_diagnostics` gathers facts for a fault report: of secrets, only lengths and counts.
/// The program's uptime counts from this call.
void register_diagnostics(CommandTable& table, store::Database& db, const vault::LeakWatch& leak_watch,
                          const mcp::McpService& mcp, const Clock& clock);

}  // namespace tavik::maintenance
