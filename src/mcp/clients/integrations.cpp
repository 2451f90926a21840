#include "mcp/clients/integrations.h"

#include "mcp/clients/guidance.h"
#include "mcp/server.h"

namespace tavik::mcp {
namespace {

/// Nothing for the user's own scope.
Result<std::optional<std::string>> project_of(const EntryPlace& place) {
    if (place.scope == "user") return std::nullopt;
    if (place.scope != "project") return invalid_input("未知 scope: {}", place.scope);
    if (!place.project_path) return invalid_input("project scope 必须传 project_path");
    return place.project_path;
}

std::string scope_note(const EntryPlace& place) {
    return place.client == Client::ClaudeCode ? fmt::format(" (scope={})", place.scope) : "";
}

Status remove_from_toml(const ConfigTarget& target) {
    auto config = TRY(codex_config_read(target.config_path));
    return TRY(remove_entry(config)) ? safe_replace_file(target.config_path, config.text()) : Status();
}

/// The client no longer reads the file, and the entry's token dies with this edit.
Status remove_superseded_entry(const UserFolders& folders, const ConfigTarget& target) {
    const auto path = superseded_config_path(folders, target.client);
    if (!path || !path_exists(*path)) return {};
    auto config = TRY(client_config_read(*path));
    if (!remove_entry(config.value, target.client, std::nullopt)) return {};
    TRY(client_config_write(*path, config));
    clients_logger.info("已删掉 {} 旧位置的 Tavik 条目: {}", display_name(target.client), *path);
    return {};
}

void clean_up_guidance(const ConfigTarget& target, DisintegrateResult& result) {
    const auto& path = target.guidance_path;
    if (path.empty() || has_tavik_entry(target)) return;
    if (const auto removed = guidance_block_remove(path); !removed) {
        clients_logger.warn("取消接入：删 {} 里的规则块失败（不影响取消接入）: {}", path, removed.error());
        result.guidance_error = fmt::format("{}：{}", path, removed.error());
    } else if (*removed) {
        clients_logger.info("取消接入：已删掉 {} 里的 Tavik 规则块", path);
        result.guidance_path = path;
    }
}

}  // namespace

Result<std::string> Integrations::integrate(const EntryPlace& place) {
    auto bridge = TRY(find_bridge_());
    const Launch launch{std::move(bridge), random_token_b64(), endpoint_file_path(folders_)};
    const auto target = TRY(resolve_target(folders_, place.client, place.config_path));

    const auto lock = lock_client_files();
    TRY(write_with_token(target, TRY(text_with_entry(target, place, launch)), launch.token));
    if (const auto removed = remove_superseded_entry(folders_, target); !removed) {
        clients_logger.warn("删 {} 旧位置的 Tavik 条目失败（不影响接入）: {}", display_name(place.client),
                            removed.error());
    }
    clients_logger.info("Tavik 已接入 {}{}: {}", display_name(place.client), scope_note(place), target.config_path);
    return target.config_path.string();
}

Result<DisintegrateResult> Integrations::disintegrate(const EntryPlace& place) {
    const auto target = TRY(resolve_target(folders_, place.client, place.config_path));

    const auto lock = lock_client_files();
    TRY(remove_superseded_entry(folders_, target));
    if (place.client != Client::Codex && path_exists(target.config_path)) {
        TRY(remove_from_json(target, place));
    } else {
        if (place.client == Client::Codex) TRY(remove_from_toml(target));
        revoke_tokens_of(target);
    }
    clients_logger.info("Tavik 已从 {} 取消接入{}: {}", display_name(place.client), scope_note(place),
                        target.config_path);

    DisintegrateResult result{target.config_path};
    clean_up_guidance(target, result);
    return result;
}

Result<std::string> Integrations::text_with_entry(const ConfigTarget& target, const EntryPlace& place,
                                                  const Launch& launch) const {
    const auto entry = mcp_server_entry(target.client, launch);
    if (target.client == Client::Codex) {
        auto config = TRY(codex_config_read(target.config_path));
        TRY(put_entry(config, entry));
        return config.text();
    }
    auto config = TRY(client_config_read(target.config_path));
    TRY(put_entry(config.value, target.client, TRY(project_of(place)), entry));
    TRY(pass_token_on(config.value, target, launch.token));
    return config.render();
}

Status Integrations::remove_from_json(const ConfigTarget& target, const EntryPlace& place) {
    auto config = TRY(client_config_read(target.config_path));
    const bool removed = remove_entry(config.value, target.client, TRY(project_of(place)));

    // The removed entry's token must die, so entries of other scopes that shared it get a new one.
    const auto token = random_token_b64();
    if (TRY(pass_token_on(config.value, target, token))) {
        return removed ? write_with_token(target, TRY(config.render()), token) : Status();
    }
    if (removed) TRY(client_config_write(target.config_path, config));
    revoke_tokens_of(target);
    return {};
}

Result<bool> Integrations::pass_token_on(Json& config, const ConfigTarget& target, const Secret& token) const {
    bool passed = false;
    for (auto* entry : tavik_entries(config, target.client)) {
        auto* held = find_member(find_member(entry, "env"), "TAVIK_TOKEN");
        if (!held) continue;
        // A narrower token that the user put there by hand must not become an unrestricted one.
        const auto active = TRY(tokens_.find_active(as_string(*held).value_or("")));
        if (!active || active->name != target.integration_token_name()) continue;
        *held = token.expose();
        passed = true;
    }
    return passed;
}

Status Integrations::write_with_token(const ConfigTarget& target, std::string_view text, const Secret& token) {
    const auto name = target.integration_token_name();
    const auto id = TRY(tokens_.create({.name = name}, token)).info.id;
    if (auto written = safe_replace_file(target.config_path, text); !written) {
        std::ignore = tokens_.remove(id);
        return written;
    }
    if (const auto count = TRY(revoke_tokens_named(name, id)))
        clients_logger.info("接入 token {} 已替换 {} 个同名旧 token", name, count);
    return {};
}

void Integrations::revoke_tokens_of(const ConfigTarget& target) {
    const auto name = target.integration_token_name();
    if (const auto count = revoke_tokens_named(name); !count) {
        clients_logger.warn("取消接入：吊销 {} token 失败（不影响主流程）: {}", name, count.error());
    } else if (*count > 0) {
        clients_logger.info("取消接入：已吊销 {} 个 {} token", *count, name);
    }
}

Result<size_t> Integrations::revoke_tokens_named(const std::string& name, std::string_view except_id) {
    size_t count = 0;
    for (const auto& token : TRY(tokens_.list())) {
        if (!token.revoked && token.name == name && token.id != except_id) count += TRY(tokens_.revoke(token.id));
    }
    return count;
}

}  // namespace tavik::mcp
