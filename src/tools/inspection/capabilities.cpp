/*
 * Builds two read-only tools with which an agent looks up the vault's capabilities: one lists them
 * by group, the other shows a single one in full. Both read the capability store through the
 * shared Inspection and then apply capability_visible_to_token, so the list, its total and the
 * detail reply agree on what the calling token may see. The list answers in text and in structured
 * form, the detail in text alone.
 */
#include "base/text.h"
#include "gate/schema.h"
#include "tools/inspection/inspection.h"

namespace tavik::tools {
namespace {

using namespace gate;

/// A capability that the user defined stands among the others, whatever its name.
std::string_view group_of(const Inspection& vault, std::string_view name) {
    const auto executor = vault.executors.find(name);
    return executor ? executor->group : tool_groups::others;
}

// Both conditions must hold. An absent allowed_capabilities puts no limit on names, while a
// present but empty set hides every capability. After that each referenced secret must be visible
// to the token: without references all_of gives true, and with two references of which one is
// hidden the capability is hidden too.
bool capability_visible_to_token(const ExecContext& call, const Capability& capability) {
    if (call.allowed_capabilities && !call.allowed_capabilities->contains(capability.name)) return false;
    return std::ranges::all_of(capability.secret_refs, [&](const auto& name) { return call.access.can_see(name); });
}

struct ListCapabilitiesArgs {
    std::optional<bool> enabled_only;
};
TAVIK_RECORD(ListCapabilitiesArgs, enabled_only)

Result<ToolOutput> list(const Inspection& vault, ExecContext& call, const ListCapabilitiesArgs& args) {
    const bool enabled_only = args.enabled_only.value_or(false);
    // The keys are views, so the text behind a group name must live until the report is written.
    // The map yields the groups in name order, while the lines within a group keep the order of
    // the store.
    std::map<std::string_view, std::vector<std::string>> groups;
    // Starts as an array so that a result without rows is [] and not null, since the output schema
    // declares an array.
    auto listed = Json::array();
    for (const auto& capability : TRY(enabled_only ? vault.capabilities.select_enabled() : vault.capabilities.list())) {
        // Skipping here, before either output is filled, keeps text and JSON on the same rows and
        // leaves hidden capabilities out of the total.
        if (!capability_visible_to_token(call, capability)) continue;
        const auto group = group_of(vault, capability.name);
        // An enabled capability of the user's own that asks for confirmation is tagged
        // [user,enabled,needs_confirm]; without confirmation the third part and its comma are left
        // out.
        groups[group].push_back(
            fmt::format("  - {} [{},{}{}] —— {}", capability.name, capability.is_builtin ? "builtin" : "user",
                        capability.enabled ? "enabled" : "disabled", capability.require_confirm ? ",needs_confirm" : "",
                        capability.description));
        listed.push_back({{"name", capability.name},
                          {"group", group},
                          {"builtin", capability.is_builtin},
                          {"enabled", capability.enabled},
                          {"require_confirm", capability.require_confirm},
                          {"description", capability.description}});
    }

    auto text = fmt::format("共 {} 个能力（按用途分组）：", listed.size());
    for (const auto& [group, lines] : groups)
        text += fmt::format("\n\n【{}】（{} 个）\n{}", group, lines.size(), join(lines, "\n"));
    return ToolOutput{
        .text = text,
        .summary = fmt::format("list_capabilities(enabled_only={}) -> {} rows", enabled_only, listed.size()),
        .structured = Json{{"total", listed.size()}, {"capabilities", listed}}};
}

Builtin list_capabilities(const Inspection& vault) {
    // These keys must stay the same as those that list() writes into each row, because the output
    // schema announces them to the client.
    const auto entry = object_schema({
        {"name", typed("string")},
        {"group", typed("string")},
        {"builtin", typed("boolean")},
        {"enabled", typed("boolean")},
        {"require_confirm", typed("boolean")},
        {"description", typed("string")},
    });
    // Designated initializers must follow the order in which Builtin declares its fields.
    return {
        .name = "list_capabilities",
        .description =
            "列出 Tavik 当前可用的所有能力（MCP 工具），按用途分组。让 AI 知道工具箱里有什么、哪些需要桌面端二次确认。",
        .input_schema = object_schema({{"enabled_only", property("boolean", "只列已启用的（默认 false 列全部）")}}),
        .output_schema =
            object_schema({{"total", typed("integer")}, {"capabilities", array_of(entry)}}, {"total", "capabilities"}),
        .read_only = true,
        .group = gate::tool_groups::inspection,
        .run = with_optional_args(vault, list),
    };
}

struct GetCapabilityDetailArgs {
    std::string name;
};
TAVIK_RECORD(GetCapabilityDetailArgs, name)

Result<ToolOutput> describe(const Inspection& vault, ExecContext& call, const GetCapabilityDetailArgs& args) {
    const auto found = TRY(vault.capabilities.select_by_name(args.name));
    // A hidden capability gets the same reply as a missing one, so the token can't learn from the
    // error that it exists.
    if (!found || !capability_visible_to_token(call, *found)) return not_found("能力 {} 不存在", args.name);
    return ToolOutput{
        .text = fmt::format(
            "能力 {} (kind={})\n  分组: {}\n  描述: {}\n  启用: {} · 需要桌面端确认: {}\n  引用凭据: {}\n  config: {}\n  input_schema:\n{}",
            found->name, enum_name(found->kind), group_of(vault, found->name), found->description, found->enabled,
            found->require_confirm, found->secret_refs.empty() ? "（不依赖任何凭据）" : join(found->secret_refs, ", "),
            found->config ? dump_json(*found->config) : "（无）", found->input_schema),
        .summary = fmt::format("get_capability_detail(name={})", args.name),
    };
}

Builtin get_capability_detail(const Inspection& vault) {
    return {
        .name = "get_capability_detail",
        .description =
            "取单个能力的完整详情：描述 / 入参 JSON Schema / 引用的凭据 / 是否需确认 / 是否启用。"
            "当 AI 想知道某能力『要传什么参数』『用了哪些凭据』时使用（list_capabilities 不含 input_schema）。",
        .input_schema = object_schema({{"name", property("string", "能力 name（精确匹配）")}}, {"name"}),
        .read_only = true,
        .group = gate::tool_groups::inspection,
        .run = with_args(vault, describe),
    };
}

}  // namespace

// The objects that vault refers to must outlive the returned tools, whose run functions read them
// on later calls.
std::vector<Builtin> capability_inspection_tools(const Inspection& vault) {
    return {list_capabilities(vault), get_capability_detail(vault)};
}

}  // namespace tavik::tools
