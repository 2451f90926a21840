#pragma once

#include "mcp_protocol/protocol.h"

// How Tavik introduces itself to a client.
namespace tavik::mcp {

enum class Surface { Full, Lean };

/// From the value of the `x-tavik-tool-surface` header.
Surface surface_named(std::optional<std::string_view> name);
std::string_view instructions(Surface surface);

/// A client that asks for a version we don't know is offered `fallback_version`. `server_version` is the version of
/// whichever program answers: the desktop program or the bridge.
Json initialize(const Json& params, Surface surface, std::string_view server_version,
                std::string_view fallback_version = supported_versions[0]);
Json discover(Surface surface, std::string_view server_version);

/// The version that a request names for itself, as those of the newest protocol do.
std::optional<std::string> declared_version(const Json& params);
RpcResult<void> check_protocol_version(const Json& params);

}  // namespace tavik::mcp
