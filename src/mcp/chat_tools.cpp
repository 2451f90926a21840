/*
 * Lets the built-in chat list the tools and call them through the same capability gate, in the
 * process and without HTTP. A call checks the app lock, runs under the caller name of the chat,
 * and comes back as text with its duration.
 */
#include "mcp/chat_tools.h"

#include "gate/descriptors.h"

namespace tavik::mcp {
namespace {

/// A descriptor in the shape that model providers take.
struct AnthTool : gate::McpToolInfo {};
TAVIK_RECORD(AnthTool, name, description, input_schema, (require_confirm, key("requireConfirm")))

struct McpInvokeInput {
    std::string tool;
    Json args;
};
// `args` may be left out of the input, while `tool` is required.
TAVIK_RECORD(McpInvokeInput, tool, (args, defaulted))

struct McpInvokeOutput {
    std::string text;
    bool is_error = false;
    int64_t duration_ms = 0;
    std::optional<Json> structured;
};
TAVIK_RECORD(McpInvokeOutput, text, is_error, duration_ms, (structured, omit_empty))

McpInvokeOutput invoke(gate::CapabilityGate& gate, const Clock& clock, McpInvokeInput input, std::stop_token stop) {
    gate::ExecContext context{.caller = "内置对话", .stop = std::move(stop)};
    const auto began = clock.uptime();
    auto output = gate.call(context, input.tool, std::move(input.args));
    // Measured before the result is examined, so failed calls report their duration too.
    const auto took = (clock.uptime() - began).count();
    // A failed tool is still a successful command with `is_error` set, so the chat gets the
    // message as output. Only the lock check makes the command itself fail.
    if (!output) return {fmt::format("调用失败: {}", output.error()), true, took};
    return {std::move(output->text), false, took, std::move(output->structured)};
}

}  // namespace

void register_chat_tool_commands(CommandTable& table, gate::GateService& gate, const desktop::LockFlag& lock_flag,
                                 const Clock& clock) {
    // Both handlers hold references to the gate, the lock flag and the clock, which must therefore
    // outlive the table's use of them.
    table.sync("mcp_list_tools_for_chat", {}, [&]() -> Result<std::vector<AnthTool>> {
        std::vector<AnthTool> tools;
        for (auto& tool : TRY(gate::tools_list_entries(gate.store, gate.executors))) tools.push_back({std::move(tool)});
        return tools;
    });
    table.async("mcp_invoke", {"input"}, [&](McpInvokeInput input, std::stop_token stop) -> Result<McpInvokeOutput> {
        TRY(lock_flag.require_app_unlocked());
        return invoke(gate.capability_gate, clock, std::move(input), std::move(stop));
    });
}

}  // namespace tavik::mcp
