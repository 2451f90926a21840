/*
 * Builds the tool list from two sources: the capability gives the name, description and input
 * schema, and its executor gives the output schema, annotations and group. Both together decide
 * whether the tool is announced as needing confirmation.
 */
#include "gate/descriptors.h"

#include "gate/tiers.h"

namespace tavik::gate {
namespace {

// A read-only tool carries no destructive hint and any other tool no idempotent hint. The empty
// hint is left out of the record, whereas a destructive hint of false is still written.
ToolAnnotations annotations_of(const Builtin& executor) {
    if (executor.read_only) return {true, true, std::nullopt};
    return {false, std::nullopt, executor.destructive};
}

std::string announcing_confirmation(std::string_view description) {
    return fmt::format(
        "⚠️ [需要桌面端确认] {} —— 调用此工具会触发桌面弹窗，请告诉用户检查 Tavik 桌面端。",
        description);
}

}  // namespace

McpToolInfo describe_tool(const Capability& capability, const Builtin& executor) {
    const bool asks = always_asks(capability, executor);
    return {.name = capability.name,
            .description = asks ? announcing_confirmation(capability.description) : capability.description,
            .input_schema = parse_json(capability.input_schema).value_or(Json{{"type", "object"}}),
            .output_schema = executor.output_schema,
            .require_confirm = asks,
            .annotations = annotations_of(executor),
            .group = executor.group};
}

Result<std::vector<McpToolInfo>> tools_list_entries(const CapabilityStore& capabilities, const Executors& executors) {
    std::vector<McpToolInfo> entries;
    for (const auto& capability : TRY(capabilities.select_enabled())) {
        // The handle keeps the executor alive while it is described, even if it is replaced
        // meanwhile.
        if (const auto executor = executors.find(capability.name)) {
            entries.push_back(describe_tool(capability, *executor));
        }
    }
    return entries;
}

}  // namespace tavik::gate
