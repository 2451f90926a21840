#pragma once

#include "gate/capability_store.h"
#include "gate/executors.h"

namespace tavik::gate {

struct ToolAnnotations {
    bool read_only_hint = false;
    std::optional<bool> idempotent_hint;
    std::optional<bool> destructive_hint;
};
TAVIK_CAMEL_RECORD(ToolAnnotations, read_only_hint, (idempotent_hint, omit_empty), (destructive_hint, omit_empty))

/// A capability as AI clients see it.
struct McpToolInfo {
    std::string name;
    std::string description;
    Json input_schema;
    std::optional<Json> output_schema;
    bool require_confirm = false;
    std::optional<ToolAnnotations> annotations;
    /// Only for searches: agents are not told it.
    std::string_view group;
};
TAVIK_CAMEL_RECORD(McpToolInfo, name, description, input_schema, (output_schema, omit_empty), require_confirm,
                   (annotations, omit_empty))

McpToolInfo describe_tool(const Capability& capability, const Builtin& executor);

/// The enabled capabilities that have an executor: built-in ones first, then by name.
Result<std::vector<McpToolInfo>> tools_list_entries(const CapabilityStore& capabilities, const Executors& executors);

}  // namespace tavik::gate
