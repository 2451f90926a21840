/*
 * Bundles the stores that the system tools read, and declares the function that builds those
 * tools.
 */
#pragma once

#include "base/user_folders.h"
#include "gate/capability_store.h"
#include "gate/kill_switch.h"
#include "gate/tool.h"
#include "mcp/tokens.h"

namespace tavik::tools {

/// Answers an agent's questions about Tavik itself.
struct SystemInfo {
    // These are references only: whoever fills the struct keeps the objects alive.
    const UserFolders& folders;
    const vault::CredentialRows& credentials;
    const gate::CapabilityStore& capabilities;
    const gate::KillSwitch& kill_switch;
    const mcp::McpTokens& tokens;
};

std::vector<gate::Builtin> system_info_tools(const SystemInfo& system);

}  // namespace tavik::tools
