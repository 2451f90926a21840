#pragma once

#include "crypto/secret.h"
#include "mcp/clients/client_files.h"
#include "mcp/clients/places.h"

// Tavik's entry in a client's list of MCP servers.
namespace tavik::mcp {

inline constexpr char entry_key[] = "tavik";

/// What a client needs to start the bridge.
struct Launch {
    fs::path bridge;
    Secret token;
    fs::path endpoint_file;
};

/// Each client has a shape of its own.
Json mcp_server_entry(Client client, const Launch& launch);

/// An entry that points at a URL and starts nothing.
bool is_legacy_http_entry(const Json& entry);
/// These read any client's shape.
std::optional<std::string> entry_command(const Json& entry);
std::optional<std::string> entry_token(const Json& entry);

/// A client's file as a JSON value, whichever syntax it is in; null if it is missing or can't be read.
Json peek_config(const ConfigTarget& target);
/// Whether the file has an entry for the user or for any project.
bool has_tavik_entry(const ConfigTarget& target);
/// The entries of the user and of every project.
std::vector<Json*> tavik_entries(Json& config, Client client);

/// Writes the entry for the user, or for one project. What the user added to an earlier entry stays.
Status put_entry(Json& config, Client client, const std::optional<std::string>& project, const Json& entry);
Status put_entry(TomlDocument& config, const Json& entry);

/// Whether there was one.
bool remove_entry(Json& config, Client client, const std::optional<std::string>& project);
Result<bool> remove_entry(TomlDocument& config);

}  // namespace tavik::mcp
