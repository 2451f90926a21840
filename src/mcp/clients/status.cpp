/*
 * Reads the clients' config files and reports whether each holds an entry for this program and
 * what would keep that entry from working. Status and target discovery both go through
 * probe_target, which reads one file and hands the entry it finds to entry_issue. The preview
 * probes nothing: it gathers the endpoint, the bridge's path and the config paths.
 */
#include "mcp/clients/status.h"

#include "base/text.h"
#include "mcp/clients/entries.h"

namespace tavik::mcp {
namespace {

// The command is checked before the token, so an entry with both problems is reported as
// MissingSidecar. A blank or absent command passes, and so does a blank token.
std::optional<Staleness> entry_issue(const Json& entry, const McpTokens& tokens) {
    const auto command = entry_command(entry).value_or("");
    if (!is_blank(command) && !is_file(command)) return Staleness::MissingSidecar;

    const auto token = entry_token(entry).value_or("");
    if (is_blank(token)) return std::nullopt;
    const auto found = tokens.find_active(token);
    // A lookup that fails gives no verdict; only one that succeeds and finds nothing marks the
    // token invalid.
    return found && !*found ? std::optional(Staleness::InvalidToken) : std::nullopt;
}

McpClientProbe probe_target(const ConfigTarget& target, const McpTokens& tokens) {
    const auto config = peek_config(target);
    const auto& servers = member(config, servers_key(target.client));
    if (!has_member(servers, entry_key)) return {};

    const auto& entry = member(servers, entry_key);
    // A legacy entry returns before entry_issue, so it carries no staleness. Codex entries skip
    // this test and go straight to the check.
    if (target.client != Client::Codex && is_legacy_http_entry(entry)) return {.integrated = true, .legacy_http = true};
    return {.integrated = true, .stale = entry_issue(entry, tokens)};
}

}  // namespace

McpIntegrationStatus integration_status(const UserFolders& folders, const McpTokens& tokens) {
    const auto probe = [&](Client client) { return probe_target(global_target(folders, client), tokens); };
    return {probe(Client::ClaudeCode), probe(Client::Cursor), probe(Client::Cline), probe(Client::Zed),
            probe(Client::Codex)};
}

std::vector<McpInstanceTarget> discover_targets(const UserFolders& folders, const McpTokens& tokens, Client client) {
    std::vector<McpInstanceTarget> found;
    for (const auto& target : instance_targets(folders, client)) {
        const auto probe = probe_target(target, tokens);
        found.push_back(
            {target.label, target.config_path, target.is_global, probe.integrated, probe.legacy_http, probe.stale});
    }
    return found;
}

McpIntegrationPreview integration_preview(const UserFolders& folders, const McpEndpointInfo& endpoint) {
    const auto path_of = [&](Client client) { return global_target(folders, client).config_path.string(); };
    // A failed lookup becomes an empty optional, which leaves sidecar_path empty and sidecar_ready
    // false.
    const auto bridge = ok(sidecar_path());
    return {.entry_name = entry_key,
            .running = endpoint.running,
            .endpoint_url = endpoint.url,
            .sidecar_path = bridge,
            .sidecar_ready = bridge.has_value(),
            .claude_code_path = path_of(Client::ClaudeCode),
            .cursor_path = path_of(Client::Cursor),
            .cline_path = path_of(Client::Cline),
            .zed_path = path_of(Client::Zed),
            .codex_path = path_of(Client::Codex)};
}

}  // namespace tavik::mcp
