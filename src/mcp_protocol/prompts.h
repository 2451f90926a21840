#pragma once

#include "mcp_protocol/protocol.h"

// Ready-made requests that a client can offer its user as commands.
namespace tavik::mcp {

Json list_prompts();
RpcResult<Json> get_prompt(const Json& params);

}  // namespace tavik::mcp
