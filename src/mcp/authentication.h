#pragma once

#include "mcp/http_server.h"
#include "mcp/tokens.h"

// A refusal's `text` is what the client is told.
namespace tavik::mcp {

/// Who is behind a request to /mcp.
struct Caller {
    std::string token_name;
    AllowList visible_credentials;
    AllowList allowed_capabilities;
};

/// Keeps web pages out: only they send an Origin, and only those of this machine pass.
bool origin_allowed(const HttpRequest& request);

/// `entry` is an address, or a network such as "127.0.0.0/8". What is neither matches nothing.
bool address_matches(std::string_view entry, const std::string& address);

/// Accepts the per-install token, or an active scoped one from an address that it admits.
Result<Caller> authenticate_mcp_request(const HttpRequest& request, const Secret& install_token, McpTokens& tokens);

/// Accepts the per-install token alone.
Status check_bearer_header(const HttpRequest& request, const Secret& install_token);

}  // namespace tavik::mcp
