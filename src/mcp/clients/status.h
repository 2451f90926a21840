/*
 * Declares the records that describe how the clients are set up, with their JSON forms, and the
 * functions that fill them. A McpClientProbe is the finding for one config file; the status holds
 * one for the global file of each client, while discovery flattens it into a target next to the
 * file's label and path.
 */
#pragma once

#include "mcp/clients/places.h"
#include "mcp/server.h"
#include "mcp/tokens.h"

// What the clients' files say about Tavik. Nothing here writes, and a file that can't be read is not integrated.
namespace tavik::mcp {

/// Why an entry would not work.
enum class Staleness { MissingSidecar, InvalidToken };
// The names stand in the order of the enumerators, so a new enumerator needs its name at the same
// position.
TAVIK_ENUM(Staleness, "missing_sidecar", "invalid_token")

struct McpClientProbe {
    bool integrated = false;
    bool legacy_http = false;
    // Set only when integrated is true and legacy_http is false, because a legacy entry is not
    // checked further.
    std::optional<Staleness> stale;
};
TAVIK_CAMEL_RECORD(McpClientProbe, integrated, legacy_http, (stale, omit_empty))

struct McpIntegrationStatus {
    McpClientProbe claude_code, cursor, cline, zed, codex;
};
TAVIK_CAMEL_RECORD(McpIntegrationStatus, claude_code, cursor, cline, zed, codex)

struct McpInstanceTarget {
    std::string label;
    std::string config_path;
    bool is_global = false;
    // This field and the two after it are copied from the probe of the file at config_path.
    bool integrated = false;
    bool legacy_http = false;
    std::optional<Staleness> stale;
};
TAVIK_CAMEL_RECORD(McpInstanceTarget, label, config_path, is_global, integrated, legacy_http, (stale, omit_empty))

struct McpIntegrationPreview {
    std::string entry_name;
    bool is_dev = false;
    bool running = false;
    std::optional<std::string> endpoint_url;
    std::optional<std::string> sidecar_path;
    bool sidecar_ready = false;
    std::string claude_code_path, cursor_path, cline_path, zed_path, codex_path;
};
TAVIK_CAMEL_RECORD(McpIntegrationPreview, entry_name, is_dev, running, (endpoint_url, omit_empty),
                   (sidecar_path, omit_empty), sidecar_ready, claude_code_path, cursor_path, cline_path, zed_path,
                   codex_path)

McpIntegrationStatus integration_status(const UserFolders& folders, const McpTokens& tokens);
std::vector<McpInstanceTarget> discover_targets(const UserFolders& folders, const McpTokens& tokens, Client client);
McpIntegrationPreview integration_preview(const UserFolders& folders, const McpEndpointInfo& endpoint);

}  // namespace tavik::mcp
