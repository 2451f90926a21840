#pragma once

#include "mcp/clients/entries.h"
#include "mcp/tokens.h"

namespace tavik::mcp {

/// Which of a client's entries is meant, in the words of the page.
struct EntryPlace {
    Client client = Client::ClaudeCode;
    std::optional<std::string> config_path;  ///< The global file when absent.
    std::string scope = "user";              ///< Claude Code also has "project".
    std::optional<std::string> project_path;
};

struct DisintegrateResult {
    std::string config_path;
    std::optional<std::string> guidance_path;  ///< The file from which the guidance block was removed.
    std::optional<std::string> guidance_error;
};
TAVIK_CAMEL_RECORD(DisintegrateResult, config_path, (guidance_path, omit_empty), (guidance_error, omit_empty))

/// Connects AI clients to Tavik, and disconnects them, by editing their configuration files. Each file has a token
/// of its own, which every edit replaces; an edit that fails leaves the old token working.
class Integrations {
public:
    using BridgeFinder = std::function<Result<fs::path>()>;

    Integrations(UserFolders folders, McpTokens& tokens, BridgeFinder find_bridge = sidecar_path)
        : folders_(std::move(folders)), tokens_(tokens), find_bridge_(std::move(find_bridge)) {}

    /// Answers the path of the file.
    Result<std::string> integrate(const EntryPlace& place);
    Result<DisintegrateResult> disintegrate(const EntryPlace& place);

private:
    Result<std::string> text_with_entry(const ConfigTarget& target, const EntryPlace& place,
                                        const Launch& launch) const;
    Status remove_from_json(const ConfigTarget& target, const EntryPlace& place);

    /// Puts `token` into the entries that hold the file's present one, and tells whether there were any.
    Result<bool> pass_token_on(Json& config, const ConfigTarget& target, const Secret& token) const;
    /// Makes `token` the file's one active token, provided that the file can be written.
    Status write_with_token(const ConfigTarget& target, std::string_view text, const Secret& token);
    void revoke_tokens_of(const ConfigTarget& target);
    Result<size_t> revoke_tokens_named(const std::string& name, std::string_view except_id = {});

    const UserFolders folders_;
    McpTokens& tokens_;
    const BridgeFinder find_bridge_;
};

}  // namespace tavik::mcp
