#pragma once

#include <vector>

#include "base/record.h"
#include "base/user_folders.h"

namespace tavik::mcp {

/// The names are the clients' tags, as `TAVIK_CLIENT` and the names of their tokens carry them.
enum class Client { ClaudeCode, Cursor, Cline, Zed, Codex };
TAVIK_ENUM(Client, "claude-code", "cursor", "cline", "zed", "codex")

/// One place where a client keeps its configuration.
struct ConfigTarget {
    Client client = Client::ClaudeCode;
    std::string label;
    fs::path config_path;
    bool is_global = true;
    /// The client's standing instructions; empty if it has no such file for the whole user.
    fs::path guidance_path;

    /// Each target has one active token of this name.
    std::string integration_token_name() const;
};

std::string_view display_name(Client client);
/// The top-level key under which the client lists its MCP servers.
std::string_view servers_key(Client client);

ConfigTarget global_target(const UserFolders& folders, Client client);
/// Where an earlier version of the client read its servers, and so an earlier Tavik wrote its entry.
std::optional<fs::path> superseded_config_path(const UserFolders& folders, Client client);
/// The global target, then the numbered copies of the client's home folder. The files need not exist.
std::vector<ConfigTarget> instance_targets(const UserFolders& folders, Client client);
/// The global target unless a path is requested; a path that is not one of the client's targets is refused.
Result<ConfigTarget> resolve_target(const UserFolders& folders, Client client,
                                    const std::optional<std::string>& requested);

/// The bridge program, which is installed beside this one.
Result<fs::path> sidecar_path();

}  // namespace tavik::mcp
