#include "mcp/mcp_service.h"

#include "mcp/install_token.h"

namespace tavik::mcp {

McpService::McpService(const UserFolders& user_folders, platform::Keyring& keyring, vault::VaultService& vault,
                       gate::GateService& gate, const Clock& clock, PortRange ports)
    : folders(user_folders),
      tokens(vault.db, vault.rows, gate.store, clock),
      hooks(folders, vault.settings),
      guidance(folders, vault.rows, vault.settings),
      keyring_(keyring),
      rpc_(gate, tokens, counters_, clock),
      hook_endpoints_(vault.access, vault.rows, vault.leak_watch, vault.audit, gate.kill_switch, hooks, counters_),
      router_(rpc_, hook_endpoints_, counters_, vault.db, vault.leak_watch, clock),
      server(std::bind_front(&Router::route, &router_), folders, clock, ports, &Router::cut_off) {}

void McpService::start() {
    hooks.init_local_resolve_default();
    server.start(load_or_create_bearer_token(keyring_));
}

Result<Secret> McpService::reset_install_token() {
    return reset_bearer_token(keyring_);
}

}  // namespace tavik::mcp
