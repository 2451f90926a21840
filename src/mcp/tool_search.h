#pragma once

#include "mcp/surface.h"

namespace tavik::mcp {

/// `tavik_search`: the tools that fit some keywords, best first.
ToolsCallResult answer_search(const Tools& tools, const Json& arguments);

}  // namespace tavik::mcp
