/*
 * Builds the short tool listing and handles two of the three meta tools that make up for what it
 * leaves out. `lean_tool_list` keeps the tools whose names are hot, by recent use or from a fixed
 * list, and appends descriptors for search, describe and invoke. An agent finds a hidden tool by
 * searching, reads its parameters with `answer_describe`, and calls it through `unwrap_invoke`,
 * which turns the wrapper into an ordinary call.
 */
#include "mcp/surface.h"

#include "base/log.h"
#include "base/text.h"

namespace tavik::mcp {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::mcp::surface"};
constexpr size_t most_hot_tools = 10;
constexpr size_t fewest_hot_tools = 5;
constexpr std::string_view fallback_tools[] = {"git_push",         "git_commits_list",
                                               "r2_object_upload", "github_download_release_asset",
                                               "github_run_jobs",  "github_release_asset_upload",
                                               "github_runs_list", "list_credentials",
                                               "github_run_wait",  "workspace_push"};

bool is_meta_tool(std::string_view name) {
    return is_one_of(name, {search_tool, describe_tool, invoke_tool});
}

// The result holds views into `most_used` and into string constants, so it must not outlive
// `most_used`.
std::set<std::string_view> hot_names(const Result<std::vector<std::string>>& most_used) {
    std::set<std::string_view> hot;
    if (most_used) {
        // Takes one of the ten places before the ranking is read, which leaves nine.
        hot.insert("github_job_logs");
        for (const auto& name : *most_used) {
            // Meta tools get descriptors of their own, so ranking them would waste places.
            // `workspace_push` is skipped here but can still come in with the fallback names.
            const bool never_ranked =
                is_meta_tool(name) || is_one_of(name, {"github_billing_actions", "workspace_push"});
            if (!never_ranked && hot.size() < most_hot_tools) hot.insert(name);
        }
    } else {
        logger.warn("混合模式取热工具失败，改用兜底名单: {}", most_used.error());
    }
    // Covers a failed query and a short history alike. Three other ranked names make four with
    // `github_job_logs`, so the ten fallback names join them and the set may exceed
    // `most_hot_tools`; four others make five, and nothing is added.
    if (hot.size() < fewest_hot_tools) hot.insert(std::begin(fallback_tools), std::end(fallback_tools));
    return hot;
}

Json property(std::string_view type, std::string_view description) {
    return {{"type", type}, {"description", description}};
}

Json meta_tool(std::string_view name, std::string description, Json properties, bool needs_name, Json annotations) {
    Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    // `name` is the one argument that can be required. The `arguments` of the invoke tool stays
    // optional, in line with `unwrap_invoke`, which accepts null there.
    if (needs_name) schema["required"] = Json::array({"name"});
    return {{"name", name}, {"description", description}, {"inputSchema", schema}, {"annotations", annotations}};
}

Json lookup_annotations() {
    return {{"readOnlyHint", true}, {"idempotentHint", true}};
}

Json search_descriptor(size_t hidden) {
    const auto description = fmt::format(
        "【精简模式】此连接只直接列出常用工具，另有 {} 个 Tavik 能力未列出（GitHub / Gitee / GitCode 的仓库、Issue、PR、Release、CI，R2 / COS 对象存储，TOTP / 密码，邮件，MQTT，加密分享，审计等）。需要时先用本工具按关键词搜（中英文都行），结果里第 1 条会附完整参数，对上了就直接用 {} 调用，其余条目先用 {} 看参数；已知真实工具名也可以直接按原名调用。query 为空时列出全部能力名。",
        hidden, invoke_tool, describe_tool);
    // The bounds and the default repeat the limits that `answer_search` applies, so the two have
    // to change together.
    const Json properties = {
        {"query", property("string", "关键词，空格分隔，如「release 上传」「r2 删除」")},
        {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 30}, {"description", "最多返回几条，默认 10"}}}};
    return meta_tool(search_tool, description, properties, false, lookup_annotations());
}

Json describe_descriptor() {
    const auto description = fmt::format(
        "取一个 Tavik 能力的完整定义（描述、inputSchema、是否需桌面端确认），调用 {} 前先看这里的参数。", invoke_tool);
    const Json properties = {{"name", property("string", "能力名（来自 tavik_search 的结果）")}};
    return meta_tool(describe_tool, description, properties, true, lookup_annotations());
}

Json invoke_descriptor() {
    const auto* description =
        "调用一个 Tavik 能力。与直接按原名调用完全等价：同样的权限范围、桌面端审批和审计。是否只读 / 破坏性以目标能力为准（见 tavik_search / tavik_describe 结果），破坏性操作 Tavik 会在桌面端弹窗确认。";
    const Json properties = {
        {"name", property("string", "能力名")},
        {"arguments", property("object", "该能力的入参，按 tavik_describe 给出的 inputSchema 填")}};
    return meta_tool(invoke_tool, description, properties, true,
                     {{"readOnlyHint", false}, {"destructiveHint", false}, {"openWorldHint", true}});
}

}  // namespace

Json lean_tool_list(const Tools& tools, const Result<std::vector<std::string>>& most_used) {
    const auto hot = hot_names(most_used);
    auto listed = Json::array();
    for (const auto& tool : tools) {
        if (hot.contains(tool.name)) listed.push_back(to_json(tool));
    }
    // Counted before the meta tools are appended: with 60 tools and 9 of them listed, the text
    // speaks of 51 unlisted ones.
    listed.push_back(search_descriptor(tools.size() - listed.size()));
    listed.push_back(describe_descriptor());
    listed.push_back(invoke_descriptor());
    return listed;
}

// A missing or blank name is looked up as an empty string and fails like an unknown one. `tools`
// holds what the caller may use, so a capability out of scope is reported as if it did not exist.
ToolsCallResult answer_describe(const Tools& tools, const Json& arguments) {
    const auto name = non_blank(string_at(arguments, "name")).value_or("");
    const auto tool = std::ranges::find(tools, name, &gate::McpToolInfo::name);
    if (tool == tools.end()) {
        return ToolsCallResult::failure(
            fmt::format("能力 {} 不存在（或未启用），先用 {} 搜一下真实名字", name, search_tool));
    }
    const auto descriptor = to_json(*tool);
    return ToolsCallResult::success(dump_json_pretty(descriptor), descriptor);
}

Result<ToolsCallParams> unwrap_invoke(const Json& arguments) {
    const auto name = non_blank(string_at(arguments, "name"));
    if (!name) return custom_error("{} 缺少 name（要调用的能力名），可先用 {} 查", invoke_tool, search_tool);
    // Keeps the unwrapping to one level: `call_tool` does not look for meta tools again
    // afterwards.
    if (is_meta_tool(*name)) return custom_error("{} 不能调用元工具 {}，请直接调用它", invoke_tool, *name);

    const auto& inner = member(arguments, "arguments");
    if (!inner.is_null() && !inner.is_object()) return custom_error("{} 的 arguments 必须是对象", invoke_tool);
    // Null stands for a call without arguments and becomes an empty object; an array or a string
    // was refused above.
    return ToolsCallParams{*name, inner.is_null() ? Json::object() : inner};
}

}  // namespace tavik::mcp
