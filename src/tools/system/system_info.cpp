/*
 * Builds the tools with which an agent asks about Tavik itself: version and port, MCP tokens, AI
 * clients that have it set up, and the kill switch. Each answer function takes the shared
 * SystemInfo and the call's context and returns a ToolOutput with the full text and a one-line
 * summary. system_info_tools wraps these functions as read-only Builtin entries that keep a
 * reference to the SystemInfo, which must therefore outlive them. The token list and the
 * credential count depend on the caller's access, so a restricted caller learns less.
 */
#include "tools/system/system_info.h"

#include "base/product.h"
#include "base/text.h"
#include "gate/schema.h"
#include "mcp/clients/entries.h"
#include "mcp/clients/json5.h"
#include "mcp/server.h"
#include "net/url.h"

namespace tavik::tools {
namespace {

using namespace gate;

Result<ToolOutput> kill_switch_status(const SystemInfo& system, const ExecContext&) {
    const bool on = system.kill_switch.ai_disabled();
    return ToolOutput{
        .text =
            on ? "🔴 AI Kill Switch: ON\n所有 AI 能力调用当前被拒绝。请在 tavik 桌面端侧边栏点击恢复。"
               : "🟢 AI Kill Switch: OFF\nAI 能力调用允许通过（仍受白名单 / require_confirm / 危险命令黑名单等多重防护）",
        .summary = fmt::format("kill_switch_status() -> disabled={}", on),
    };
}

struct KnownClient {
    std::string_view label;
    fs::path file;
    // Key of the object that holds the client's servers. VS Code's own mcp.json is listed with
    // "servers" instead.
    std::string_view servers_key = "mcpServers";
};

std::vector<KnownClient> known_clients(const UserFolders& folders) {
    using mcp::Client;
    // Takes path and key from global_target and servers_key, so a change there carries over to
    // this scan. The clients built without this helper have their paths spelled out below.
    const auto written_by_us = [&](std::string_view label, Client client) {
        return KnownClient{label, global_target(folders, client).config_path, servers_key(client)};
    };
    const auto extensions = folders.config / "Code/User/globalStorage";
    // Tavik itself writes Cline's entry into its home folder, not into the extension's storage.
    const auto cline = has_tavik_entry(global_target(folders, Client::Cline))
                           ? written_by_us("Cline (~/.cline/data/settings/cline_mcp_settings.json)", Client::Cline)
                           : KnownClient{"Cline (VS Code globalStorage)",
                                         extensions / "saoudrizwan.claude-dev/settings/cline_mcp_settings.json"};
    return {
        written_by_us("Claude Code (~/.claude.json)", Client::ClaudeCode),
        written_by_us("Cursor (~/.cursor/mcp.json)", Client::Cursor),
        {"Windsurf (~/.codeium/windsurf/mcp_config.json)", folders.home / ".codeium/windsurf/mcp_config.json"},
        cline,
        {"Roo Code (VS Code globalStorage)", extensions / "rooveterinaryinc.roo-cline/settings/mcp_settings.json"},
        {"VS Code 原生 MCP (Code/User/mcp.json)", folders.config / "Code/User/mcp.json", "servers"},
        {"Claude Desktop (claude_desktop_config.json)", folders.config / "Claude/claude_desktop_config.json"},
        written_by_us("Zed (settings.json)", Client::Zed),
    };
}

// Tries the fields in order, so an entry with both a url and a command is reported as http.
// Addresses and commands are cut by ellipsize with a limit of 80 to keep one line per client.
std::string describe_entry(const Json& entry) {
    constexpr size_t shown_chars = 80;
    if (const auto url = string_at(entry, "url")) return "transport=http url=" + ellipsize(*url, shown_chars);
    if (const auto command = mcp::entry_command(entry))
        return "transport=stdio command=" + ellipsize(*command, shown_chars);
    if (const auto transport = string_at(entry, "transport")) return "transport=" + *transport;
    return "（配置已存在但字段格式未知）";
}

/// The client's line; as an error when it has no entry. The files hold other servers' tokens, so nothing else of them
/// is shown.
tl::expected<std::string, std::string> inspect(const KnownClient& client) {
    if (!path_exists(client.file)) return tl::unexpected(fmt::format("  ✗ {} 配置文件不存在", client.label));
    const auto text =
        TRY_OR(read_file(client.file), tl::unexpected(fmt::format("  ⚠ {} 读取失败: {}", client.label, error.text)));
    // The parser's own error is left out of the message, since such a text could quote part of the
    // file.
    const auto config =
        TRY_OR(mcp::parse_json5(text),
               tl::unexpected(fmt::format("  ⚠ {} 文件存在但 JSON 解析失败（内容不展示）", client.label)));
    const auto& servers = member(config.value, client.servers_key);
    if (!has_member(servers, mcp::entry_key))
        return tl::unexpected(fmt::format("  ⚠ {} 存在但未配置 tavik", client.label));
    return fmt::format("  ✓ {} 已配置 tavik —— {}", client.label, describe_entry(member(servers, mcp::entry_key)));
}

// Checks each known client's file in turn and puts one line per client into the text, whether or
// not Tavik was found there.
Result<ToolOutput> list_external_clients(const SystemInfo& system, const ExecContext&) {
    const auto clients = known_clients(system.folders);
    std::string text = "✓ 外部 AI 客户端 tavik 接入状态：";
    bool any_configured = false;
    for (const auto& client : clients) {
        const auto line = inspect(client);
        any_configured |= line.has_value();
        // An error from inspect is an ordinary line here: a missing or broken file doesn't end the
        // scan of the others.
        text += "\n" + (line ? *line : line.error());
    }
    if (!any_configured)
        text += "\n\n💡 提示：用户尚未把 tavik MCP 接入任何 AI 客户端。可点 tavik 桌面端的『MCP 接入』向导。";
    // Only a flag is kept, not a count, so the summary reads "found ≥1 configured" even when three
    // clients have an entry.
    return ToolOutput{
        .text = text,
        .summary = fmt::format("list_external_clients() -> scanned {} clients, found {} configured", clients.size(),
                               any_configured ? "≥1" : "0"),
    };
}

// One line per token, with only the first 8 characters of its id. No list of visible credentials
// means full access, whereas a list that is present but empty shows as 0 visible credentials.
std::string token_line(const mcp::McpTokenInfo& token) {
    const auto visible = token.visible_credential_names;
    return fmt::format("\n  - {} ({}){} created={} ·{} · {}", token.name, first_chars(token.id, 8),
                       token.revoked ? " [REVOKED]" : "", format_unix_time(token.created_at),
                       token.last_used_at ? " last_used=" + format_unix_time(*token.last_used_at) : " (从未使用)",
                       visible ? fmt::format("可见 {} 个凭据: {}", visible->size(), join(*visible, ",")) : "（全权）");
}

Result<ToolOutput> list_mcp_tokens(const SystemInfo& system, const ExecContext& call) {
    auto tokens = TRY(system.tokens.list());
    // A caller limited to certain credentials sees only tokens that bear its own token's name; a
    // caller without that limit sees them all.
    if (call.access.visible_credentials)
        std::erase_if(tokens, [&](const auto& token) { return token.name != call.token_name.value_or(""); });
    auto text = tokens.empty() ? "（未创建任何 scoped MCP token；外部客户端走 per-install bearer）"
                               : fmt::format("共 {} 个 scoped MCP token：", tokens.size());
    for (const auto& token : tokens) text += token_line(token);
    return ToolOutput{.text = text, .summary = fmt::format("list_mcp_tokens() -> {} tokens", tokens.size())};
}

// Counts matching rows, and gives 0 when the store couldn't be read, so that one failed store
// doesn't cost get_app_info its other lines. The test may be a lambda or a pointer to a member
// such as &Capability::enabled, because count_if calls it through std::invoke.
template <class Row, class Test>
size_t count_or_zero(const Result<std::vector<Row>>& rows, Test test) {
    return rows ? std::ranges::count_if(*rows, test) : 0;
}

Result<ToolOutput> get_app_info(const SystemInfo& system, const ExecContext& call) {
    // A file that can't be read or parsed becomes an empty Json, and the url then falls back to
    // "(unknown)" instead of failing the tool.
    const auto endpoint = read_file(mcp::endpoint_file_path(system.folders)).and_then(parse_json).value_or(Json());
    const auto url = string_at(endpoint, "url").value_or("(unknown)");
    // Two things can be absent, a valid URL and a port within it; value_or folds both into one
    // empty optional.
    const auto port =
        net::Url::parse(url).map([](const net::Url& parsed) { return parsed.port(); }).value_or(std::nullopt);
    // Only the folder's name is printed after "~/", not its full path. The credential count covers
    // what the caller can see: with 10 stored and 3 visible to it, it reads 3.
    return ToolOutput{
        .text = fmt::format(
            "Tavik 应用信息:\n  版本: {}\n  数据目录: ~/{}\n  MCP URL: {}\n  MCP 端口: {}\n  AI Kill Switch: {}\n  凭据数: {}\n  启用能力数: {}",
            product_version(), system.folders.app_home().filename(), url,
            port ? std::to_string(*port) : "(未启动 / 未知)",
            system.kill_switch.ai_disabled() ? "🔴 ON（AI 调用被全部拒绝）" : "🟢 OFF（AI 调用允许）",
            count_or_zero(system.credentials.list(),
                          [&](const auto& credential) { return call.access.can_see(credential.name); }),
            count_or_zero(system.capabilities.list(), &Capability::enabled)),
        .summary = "get_app_info()",
    };
}

}  // namespace

std::vector<Builtin> system_info_tools(const SystemInfo& system) {
    // Shared frame for the tools, none of which takes arguments: the schema is empty and run
    // ignores its Json. The inner lambda copies the answer function but holds the SystemInfo by
    // reference.
    const auto tool = [&system](std::string name, std::string description, auto answer) {
        return Builtin{
            .name = std::move(name),
            .description = std::move(description),
            .input_schema = object_schema({}),
            .read_only = true,
            .group = gate::tool_groups::system,
            .run = [&system, answer](ExecContext& call, const Json&) { return answer(system, call); },
        };
    };
    return {
        tool("get_app_info",
             "返回 tavik 自身元信息：版本号、数据目录、MCP HTTP 端口、AI Kill Switch 状态。"
             "用户问『我的 tavik 版本』『MCP 跑在哪个端口』时调这个。",
             get_app_info),
        tool(
            "list_mcp_tokens",
            "列出已创建的 scoped MCP token（不含明文/哈希；仅 name / 可见凭据范围 / 创建时间 / 最后使用时间 / 是否吊销）。",
            list_mcp_tokens),
        tool(
            "list_external_clients",
            "扫描已知 AI 客户端配置文件（~/.claude.json / ~/.cursor/mcp.json / ~/.cline/mcp.json / Zed context_servers），"
            "报告每个客户端是否已配置 tavik MCP。回答用户『哪些 AI 工具接入了 tavik』。",
            list_external_clients),
        tool(
            "kill_switch_status",
            "查询 AI Kill Switch 状态（ON = 所有 AI 调用被拒绝；OFF = 正常）。用户问『我的 AI 总开关是否关着』时调这个。",
            kill_switch_status),
    };
}

}  // namespace tavik::tools
