#pragma once

#include "mcp/clients/guidance.h"
#include "mcp/clients/integrations.h"
#include "mcp/router.h"
#include "mcp/server.h"
#include "net/http_client.h"
#include "vault/vault_service.h"

namespace tavik::mcp {

/// Owns the server with its routes, the tokens, and what is written into AI clients' files.
class McpService {
public:
    McpService(const UserFolders& user_folders, platform::Keyring& keyring, vault::VaultService& vault,
               gate::GateService& gate, const Clock& clock, PortRange ports = {});

    /// Once every tool is registered. When this returns, clients can connect.
    void start();
    Result<Secret> reset_install_token();

    const UserFolders folders;
    McpTokens tokens;
    Integrations integrations{folders, tokens};
    SecretsHooks hooks;
    Guidance guidance;

private:
    platform::Keyring& keyring_;
    Counters counters_;
    RpcEndpoint rpc_;
    HookEndpoints hook_endpoints_;
    Router router_;

public:
    /// Last, so that no request outlives what answers it.
    McpServer server;
};

/// The commands for the server, its tokens, and the clients' files.
void register_mcp_commands(CommandTable& table, McpService& mcp, const net::HttpClient& http, const Clock& clock,
                           vault::RevealCheck require_reveal_auth);

}  // namespace tavik::mcp
