#include "mcp/clients/places.h"

#include "base/text.h"

namespace tavik::mcp {
namespace {

struct Instance {
    uint32_t number;
    fs::path folder;

    auto operator<=>(const Instance&) const = default;
};

std::vector<Instance> list_instance_dirs(const fs::path& parent, std::string_view prefix) {
    std::vector<Instance> instances;
    std::error_code failed;
    for (fs::directory_iterator entry(parent, failed), end; !failed && entry != end; entry.increment(failed)) {
        const auto name = entry->path().filename().string();
        const auto digits = strip_prefix(name, prefix);
        if (!digits || !std::ranges::all_of(*digits, is_ascii_digit)) continue;
        std::error_code ignored;
        const auto number = parse_number<uint32_t>(*digits);
        if (number && is_directory(entry->symlink_status(ignored))) instances.push_back({*number, entry->path()});
    }
    std::ranges::sort(instances);
    return instances;
}

}  // namespace

std::string ConfigTarget::integration_token_name() const {
    const auto name = fmt::format("integrate-{}", enum_name(client));
    if (is_global) return name;
    return fmt::format("{}-{}", name, strip_start(config_path.parent_path().filename().native(), "."));
}

std::string_view display_name(Client client) {
    constexpr std::string_view names[] = {"Claude Code", "Cursor", "Cline", "Zed", "Codex"};
    return names[static_cast<size_t>(client)];
}

std::string_view servers_key(Client client) {
    if (client == Client::Zed) return "context_servers";
    return client == Client::Codex ? "mcp_servers" : "mcpServers";
}

ConfigTarget global_target(const UserFolders& folders, Client client) {
    const auto at = [&](fs::path config, fs::path guidance = {}) {
        return ConfigTarget{client, "本地全局", std::move(config), true, std::move(guidance)};
    };
    switch (client) {
        case Client::ClaudeCode:
            return at(folders.home / ".claude.json", folders.home / ".claude/CLAUDE.md");
        case Client::Cursor:
            return at(folders.home / ".cursor/mcp.json");
        case Client::Cline:
            return at(folders.home / ".cline/data/settings/cline_mcp_settings.json");
        case Client::Zed:
            return at(folders.config / "zed/settings.json");
        case Client::Codex:
            break;
    }
    return at(folders.home / ".codex/config.toml", folders.home / ".codex/AGENTS.md");
}

std::optional<fs::path> superseded_config_path(const UserFolders& folders, Client client) {
    if (client == Client::Cline) return folders.home / ".cline/mcp.json";
    return std::nullopt;
}

std::vector<ConfigTarget> instance_targets(const UserFolders& folders, Client client) {
    const auto global = global_target(folders, client);
    std::vector targets{global};
    if (client != Client::ClaudeCode && client != Client::Codex) return targets;

    const auto* prefix = client == Client::Codex ? ".codex-instance-" : ".claude-instance-";
    for (const auto& [number, folder] : list_instance_dirs(folders.home, prefix)) {
        targets.push_back({client, fmt::format("实例 {}", number), folder / global.config_path.filename(), false,
                           folder / global.guidance_path.filename()});
    }
    return targets;
}

Result<ConfigTarget> resolve_target(const UserFolders& folders, Client client,
                                    const std::optional<std::string>& requested) {
    if (!requested) return global_target(folders, client);
    for (auto& target : instance_targets(folders, client)) {
        if (target.config_path.native() == *requested) return std::move(target);
    }
    return invalid_input("非法的接入目标路径（不在可接入实例列表内）: {}", *requested);
}

Result<fs::path> sidecar_path() {
    std::error_code failed;
    const auto program = fs::read_symlink("/proc/self/exe", failed);
    if (failed) return custom_error("无法定位主程序路径: {}", failed.message());
    auto bridge = program.parent_path() / "tavik-mcp";
    if (is_file(bridge)) return bridge;
    return custom_error("找不到 sidecar 二进制 tavik-mcp。开发版请重新构建并启动；装机版请重新安装。");
}

}  // namespace tavik::mcp
