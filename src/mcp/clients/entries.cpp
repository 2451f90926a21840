#include "mcp/clients/entries.h"

#include "base/text.h"

namespace tavik::mcp {
namespace {

void merge_json_values(Json& destination, const Json& source) {
    if (!destination.is_object() || !source.is_object()) {
        destination = source;
        return;
    }
    for (const auto& item : source.items()) merge_json_values(destination[item.key()], item.value());
}

Result<Json*> servers_to_fill(Json& config, Client client, const std::optional<std::string>& project) {
    TRY(require_config_object(config));
    const std::string key(servers_key(client));
    if (!project) {
        return get_or_create_object(config, key,
                                    client == Client::Zed ? "Zed 的 context_servers 字段" : "mcpServers 字段");
    }
    auto& projects = *TRY(get_or_create_object(config, "projects", "projects 字段"));
    if (!has_member(projects, *project)) projects[*project] = Json::object();
    return get_or_create_object(projects[*project], key, "该项目的 mcpServers 字段");
}

TomlPath codex_entry_path(std::initializer_list<std::string> below = {}) {
    TomlPath path{std::string(servers_key(Client::Codex)), entry_key};
    path.insert(path.end(), below);
    return path;
}

}  // namespace

Json mcp_server_entry(Client client, const Launch& launch) {
    const auto bridge = to_utf8_lossy(launch.bridge.native());
    const auto endpoint_file = to_utf8_lossy(launch.endpoint_file.native());
    const auto& token = launch.token.expose();
    const auto tag = enum_name(client);
    if (client == Client::Codex) {
        return {{"command", bridge},
                {"env", {{"TAVIK_TOKEN", token}, {"TAVIK_CLIENT", tag}, {"TAVIK_ENDPOINT_FILE", endpoint_file}}}};
    }

    const Json env = {{"TAVIK_TOKEN", token}, {"TAVIK_ENDPOINT_FILE", endpoint_file}, {"TAVIK_CLIENT", tag}};
    if (client == Client::Zed) return {{"command", {{"path", bridge}, {"args", Json::array()}, {"env", env}}}};
    Json entry = {{"command", bridge}, {"args", Json::array()}, {"env", env}};
    if (client == Client::Cline) entry.update({{"disabled", false}, {"autoApprove", Json::array()}});
    return entry;
}

bool is_legacy_http_entry(const Json& entry) {
    return has_member(entry, "url") && !has_member(entry, "command");
}

std::optional<std::string> entry_command(const Json& entry) {
    const auto& command = member(entry, "command");
    return command.is_object() ? string_at(command, "path") : as_string(command);
}

std::optional<std::string> entry_token(const Json& entry) {
    const auto& holder = has_member(entry, "env") ? entry : member(entry, "command");
    return string_at(member(holder, "env"), "TAVIK_TOKEN");
}

Json peek_config(const ConfigTarget& target) {
    if (target.client == Client::Codex) {
        const auto config = codex_config_read(target.config_path);
        return config ? config->value() : Json();
    }
    auto config = client_config_read(target.config_path);
    return config ? std::move(config->value) : Json();
}

bool has_tavik_entry(const ConfigTarget& target) {
    auto config = peek_config(target);
    return !tavik_entries(config, target.client).empty();
}

std::vector<Json*> tavik_entries(Json& config, Client client) {
    std::vector<Json*> entries;
    const auto look_in = [&](Json& scope) {
        auto* servers = find_member(&scope, std::string(servers_key(client)));
        if (auto* entry = find_member(servers, entry_key)) entries.push_back(entry);
    };
    look_in(config);
    if (client == Client::ClaudeCode && member(config, "projects").is_object()) {
        for (auto& project : config["projects"]) look_in(project);
    }
    return entries;
}

Status put_entry(Json& config, Client client, const std::optional<std::string>& project, const Json& entry) {
    auto& slot = (*TRY(servers_to_fill(config, client, project)))[entry_key];
    if (is_legacy_http_entry(slot)) slot = nullptr;
    merge_json_values(slot, entry);
    return {};
}

Status put_entry(TomlDocument& config, const Json& entry) {
    const auto key = servers_key(Client::Codex);
    if (has_member(config.value(), key) && !member(config.value(), key).is_object()) {
        return custom_error("Codex config.toml 的 mcp_servers 不是表，已中止写入（原文件未改动）");
    }
    const Json old = member(member(config.value(), key), entry_key);
    if (!old.is_object()) TRY(config.remove(codex_entry_path()));
    TRY(config.set(codex_entry_path({"command"}), member(entry, "command")));

    const auto& env = member(entry, "env");
    if (!member(old, "env").is_object()) return config.set(codex_entry_path({"env"}), env);
    for (const auto& variable : env.items())
        TRY(config.set(codex_entry_path({"env", variable.key()}), variable.value()));
    return {};
}

bool remove_entry(Json& config, Client client, const std::optional<std::string>& project) {
    auto* scope = project ? find_member(find_member(&config, "projects"), *project) : &config;
    auto* servers = find_member(scope, std::string(servers_key(client)));
    return servers && servers->is_object() && servers->erase(entry_key) > 0;
}

Result<bool> remove_entry(TomlDocument& config) {
    if (!has_member(member(config.value(), servers_key(Client::Codex)), entry_key)) return false;
    TRY(config.remove(codex_entry_path()));
    return true;
}

}  // namespace tavik::mcp
