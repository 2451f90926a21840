#pragma once

#include "tools/http/exchange.h"

namespace tavik::tools {

/// Calls any public HTTP API with a stored credential.
gate::Builtin http_request(const HttpTool& tool);

}  // namespace tavik::tools
