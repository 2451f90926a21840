/*
 * Binds the command names the interface calls to the MCP service and its parts.
 * register_mcp_commands is the entry point; it adds the probe itself and leaves the rest to one
 * function per group. The handlers do little more than pass on their arguments, and those that
 * return a token first run the reveal check. They keep references to the service, the HTTP client
 * and the clock, which must therefore live as long as the commands can be called.
 */
#include "commands/command_table.h"
#include "mcp/clients/status.h"
#include "mcp/mcp_service.h"
#include "mcp/probe.h"

namespace tavik::mcp {
namespace {

using OptionalText = std::optional<std::string>;

void register_server_commands(CommandTable& table, McpService& mcp, const vault::RevealCheck& require_reveal_auth) {
    table.async("vault_mcp_endpoint_info", {}, [&] { return mcp.server.info(); });
    // The check is captured by copy, because the reference leads to a parameter of
    // register_mcp_commands that is gone once registration returns. The service is captured by
    // reference, as it belongs to the caller.
    table.async("vault_mcp_reveal_token", {}, [&mcp, require_reveal_auth]() -> Result<Secret> {
        // A refused check returns its error from here, before the token is read.
        TRY(require_reveal_auth());
        return mcp.server.install_token();
    });
    // Resetting answers with the new token, so it passes the same check as revealing; a refusal
    // leaves the old token in force.
    table.sync("vault_reset_mcp_token", {}, [&mcp, require_reveal_auth]() -> Result<Secret> {
        TRY(require_reveal_auth());
        return mcp.reset_install_token();
    });
}

void register_token_commands(CommandTable& table, McpTokens& tokens, const vault::RevealCheck& require_reveal_auth) {
    table.sync("vault_list_mcp_tokens", {}, [&] { return tokens.list(); });
    table.sync("vault_create_mcp_token", {"input"},
               [&tokens, require_reveal_auth](McpTokenCreateInput input) -> Result<McpTokenCreated> {
                   TRY(require_reveal_auth());
                   return tokens.create(input);
               });
    table.sync("vault_revoke_mcp_token", {"id"}, [&](std::string id) { return tokens.revoke(id); });
    table.sync("vault_delete_mcp_token", {"id"}, [&](std::string id) { return tokens.remove(id); });
}

// Takes the service as const: these commands report and change nothing through it. The Claude and
// Codex lists differ only in the client they pass to discover_targets.
void register_status_commands(CommandTable& table, const McpService& mcp) {
    table.sync("vault_mcp_integration_status", {}, [&] { return integration_status(mcp.folders, mcp.tokens); });
    table.sync("vault_discover_claude_targets", {},
               [&] { return discover_targets(mcp.folders, mcp.tokens, Client::ClaudeCode); });
    table.sync("vault_discover_codex_targets", {},
               [&] { return discover_targets(mcp.folders, mcp.tokens, Client::Codex); });
    table.async("vault_mcp_integration_preview", {},
                [&] { return integration_preview(mcp.folders, mcp.server.info()); });
}

void register_integration_commands(CommandTable& table, Integrations& clients) {
    table.async("vault_integrate_claude_code", {"scope", "projectPath", "configPath"},
                [&](std::string scope, OptionalText project, OptionalText config) {
                    // The request's fields are in another order than the command's arguments: the
                    // config path comes before the scope and the project. Two of the three are
                    // optional texts, so swapping them would still compile.
                    return clients.integrate({Client::ClaudeCode, config, scope, project});
                });
    table.async("vault_disintegrate_claude_code", {"scope", "projectPath", "configPath"},
                [&](std::string scope, OptionalText project, OptionalText config) {
                    return clients.disintegrate({Client::ClaudeCode, config, scope, project});
                });
    table.async("vault_integrate_codex", {"configPath"}, [&](OptionalText config) {
        // Scope and project are not given here and keep the request's defaults.
        return clients.integrate({Client::Codex, config});
    });
    table.async("vault_disintegrate_codex", {"configPath"}, [&](OptionalText config) {
        return clients.disintegrate({Client::Codex, config});
    });

    // For clients that are called with no path or scope. The client is captured by value because
    // it is a parameter of this helper, whose call has ended by the time a command runs.
    const auto register_single_file = [&](Client client, const char* connect, const char* disconnect) {
        table.async(connect, {}, [&clients, client] { return clients.integrate({client}); });
        table.async(disconnect, {}, [&clients, client]() -> Result<std::string> {
            // Answers with the path alone, unlike the Claude and Codex commands, which return the
            // whole result of disintegrate. A failure is passed on unchanged.
            return TRY(clients.disintegrate({client})).config_path;
        });
    };
    register_single_file(Client::Cursor, "vault_integrate_cursor", "vault_disintegrate_cursor");
    register_single_file(Client::Cline, "vault_integrate_cline", "vault_disintegrate_cline");
    register_single_file(Client::Zed, "vault_integrate_zed", "vault_disintegrate_zed");
}

void register_hook_commands(CommandTable& table, SecretsHooks& hooks) {
    table.sync("vault_secrets_hook_status", {}, [&] { return hooks.status(); });
    table.sync("vault_install_secrets_hook", {}, [&] { return hooks.install(); });
    table.sync("vault_uninstall_secrets_hook", {}, [&] { return hooks.uninstall(); });
}

void register_guidance_commands(CommandTable& table, Guidance& guidance) {
    table.sync("vault_guidance_targets", {"kind"}, [&](AiClientKind kind) { return guidance.targets(kind); });
    table.sync("vault_guidance_suggestion", {"kind"}, [&](AiClientKind kind) { return guidance.suggestion(kind); });
    // The listed names match the handler's parameters by position, so the two have to be reordered
    // together.
    table.sync("vault_apply_guidance", {"kind", "guidancePath", "body"},
               [&](AiClientKind kind, std::string path, std::string body) { return guidance.apply(kind, path, body); });
    table.sync("vault_guidance_update_notice", {}, [&] { return guidance.update_notice(); });
    table.sync("vault_dismiss_guidance_notice", {"signature"},
               [&](std::string signature) { return guidance.dismiss_notice(signature); });
}

}  // namespace

// The reveal check is taken by value and lent to the group functions, whose handlers make copies
// of their own.
void register_mcp_commands(CommandTable& table, McpService& mcp, const net::HttpClient& http, const Clock& clock,
                           vault::RevealCheck require_reveal_auth) {
    // The probe is handed the stop token of its call, so that it can be told to end early.
    table.async("vault_mcp_probe", {},
                [&](std::stop_token stop) { return probe_server(mcp.server, http, clock, stop); });
    register_server_commands(table, mcp, require_reveal_auth);
    register_token_commands(table, mcp.tokens, require_reveal_auth);
    register_status_commands(table, mcp);
    register_integration_commands(table, mcp.integrations);
    register_hook_commands(table, mcp.hooks);
    register_guidance_commands(table, mcp.guidance);
}

}  // namespace tavik::mcp
