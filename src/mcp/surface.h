#pragma once

#include "gate/descriptors.h"
#include "mcp_protocol/handshake.h"

// Listing every tool costs an agent much of its context. The lean surface lists the most used ones, and three meta
// tools with which to reach the rest.
namespace tavik::mcp {

inline constexpr std::string_view search_tool = "tavik_search";
inline constexpr std::string_view describe_tool = "tavik_describe";
inline constexpr std::string_view invoke_tool = "tavik_invoke";

using Tools = std::vector<gate::McpToolInfo>;

/// How far back, and how many, names are ranked by use.
inline constexpr int64_t usage_window_seconds = 90 * 24 * 3600;
inline constexpr int64_t usage_ranking_length = 13;

/// The lean listing. `most_used` begins with the name that was called most.
Json lean_tool_list(const Tools& tools, const Result<std::vector<std::string>>& most_used);

ToolsCallResult answer_describe(const Tools& tools, const Json& arguments);
/// The call that a `tavik_invoke` stands for.
Result<ToolsCallParams> unwrap_invoke(const Json& arguments);

}  // namespace tavik::mcp
