#pragma once

#include "base/clock.h"
#include "crypto/secret.h"
#include "gate/capability_store.h"

namespace tavik::vault {
class CredentialRows;
}

namespace tavik::mcp {

/// Absent means no restriction; a list that is there restricts even when it is empty.
using AllowList = std::optional<std::vector<std::string>>;

/// A scoped token, without its secret.
struct McpTokenInfo {
    std::string id;
    std::string name;
    AllowList visible_credential_names;
    AllowList allowed_capabilities;
    /// Unlike the others, an empty list admits every address.
    AllowList ip_allowlist;
    bool revoked = false;
    int64_t created_at = 0;
    std::optional<int64_t> last_used_at;
    /// The stored addresses can't be read, so none is admitted.
    bool ip_allowlist_unreadable = false;
};
TAVIK_RECORD(McpTokenInfo, id, name, visible_credential_names, allowed_capabilities, ip_allowlist, revoked, created_at,
             last_used_at)

/// An empty list is stored as no restriction.
struct McpTokenCreateInput {
    std::string name;
    AllowList visible_credential_names;
    AllowList allowed_capabilities;
    AllowList ip_allowlist;
};
TAVIK_RECORD(McpTokenCreateInput, name, visible_credential_names, allowed_capabilities, ip_allowlist)

struct McpTokenCreated {
    Secret token;  ///< Shown this once: only its hash is kept.
    McpTokenInfo info;
};
TAVIK_RECORD(McpTokenCreated, token, info)

Secret random_token_b64();

/// The scoped tokens with which clients may call /mcp.
class McpTokens {
public:
    McpTokens(store::Database& db, const vault::CredentialRows& credentials, const gate::CapabilityStore& capabilities,
              const Clock& clock)
        : db_(db), credentials_(credentials), capabilities_(capabilities), clock_(clock) {}

    /// Active ones first, then newest first.
    Result<std::vector<McpTokenInfo>> list() const;
    /// The token of that plain value, unless it was revoked.
    Result<std::optional<McpTokenInfo>> find_active(std::string_view token) const;

    /// `token` lets a caller prepare for the token before it exists; it must come from `random_token_b64`.
    Result<McpTokenCreated> create(const McpTokenCreateInput& input, Secret token = random_token_b64());
    Status record_use(std::string_view id);

    // These answer whether a row was changed.
    Result<bool> revoke(std::string_view id);
    Result<bool> remove(std::string_view id);

private:
    Status check_names(const McpTokenInfo& token) const;

    store::Database& db_;
    const vault::CredentialRows& credentials_;
    const gate::CapabilityStore& capabilities_;
    const Clock& clock_;
};

}  // namespace tavik::mcp
