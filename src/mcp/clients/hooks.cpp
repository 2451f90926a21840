#include "mcp/clients/hooks.h"

#include "base/text.h"
#include "mcp/clients/entries.h"
#include "resources/hook_support_js.h"
#include "resources/secrets_inject_cjs.h"
#include "resources/secrets_output_guard_cjs.h"
#include "store/settings.h"

namespace tavik::mcp {
namespace {

constexpr Logger startup_logger{"tavik_lib"};
constexpr Logger logger{"tavik_lib::services::vault::local_resolve"};
constexpr char resolve_setting[] = "local_resolve_enabled";

struct Hook {
    const char* file_name;
    const char* event;
    std::string_view (*source)();

    /// Each script is installed as one file that needs no other.
    std::string script() const {
        return replace_all(source(), "// @include hook-support.js\n", resources::hook_support_js());
    }
    bool is_run_by(const Json& item) const { return contains(string_at(item, "command").value_or(""), file_name); }
};

constexpr Hook inject_hook{"secrets-inject.cjs", "PreToolUse", resources::secrets_inject_cjs};
constexpr Hook guard_hook{"secrets-output-guard.cjs", "PostToolUse", resources::secrets_output_guard_cjs};
constexpr Hook both_hooks[] = {inject_hook, guard_hook};

/// The client hands the command to a shell.
std::string node_command(const fs::path& script) {
    std::string escaped;
    for (const char c : script.native()) escaped.append(contains("\\\"$`", c), '\\').push_back(c);
    return fmt::format("node \"{}\"", escaped);
}

bool is_registered(const Json& config, const Hook& hook) {
    return std::ranges::any_of(elements(member(member(config, "hooks"), hook.event)), [&](const Json& group) {
        return std::ranges::any_of(elements(member(group, "hooks")), std::bind_front(&Hook::is_run_by, hook));
    });
}

Status hooks_register(Json& config, const Hook& hook, const fs::path& folder) {
    auto& events = *TRY(get_or_create_object(config, "hooks", "hooks 字段"));
    if (has_member(events, hook.event) && !member(events, hook.event).is_array()) {
        return custom_error("配置文件中 hooks.{} 不是数组，已中止写入（原文件未改动）", hook.event);
    }
    if (is_registered(config, hook)) return {};
    const Json item = {{"type", "command"}, {"command", node_command(folder / hook.file_name)}};
    events[hook.event].push_back(Json{{"matcher", "Bash"}, {"hooks", Json::array({item})}});
    return {};
}

/// Whether there was one.
bool hooks_unregister(Json& config, const Hook& hook) {
    auto* groups = find_member(find_member(&config, "hooks"), hook.event);
    if (!groups || !groups->is_array()) return false;
    bool removed = false;
    for (auto group = groups->begin(); group != groups->end();) {
        auto* items = find_member(&*group, "hooks");
        const bool had_ours =
            items && items->is_array() &&
            std::erase_if(items->get_ref<Json::array_t&>(), std::bind_front(&Hook::is_run_by, hook)) > 0;
        removed |= had_ours;
        group = had_ours && items->empty() ? groups->erase(group) : std::next(group);
    }
    return removed;
}

/// The edit answers whether it changed anything; a file it left alone is written only when `always_write`.
Status edit_claude_config(const fs::path& path, bool always_write,
                          const std::function<Result<bool>(Json&, const Hook&)>& edit) {
    auto config = TRY(client_config_read(path));
    TRY(require_config_object(config.value));
    bool changed = false;
    for (const auto& hook : both_hooks) changed |= TRY(edit(config.value, hook));
    return changed || always_write ? client_config_write(path, config) : Status();
}

Result<bool> unregister(Json& config, const Hook& hook) {
    return hooks_unregister(config, hook);
}

/// Claude Code runs hooks only from its settings files, so those that earlier versions wrote into `~/.claude.json`
/// never ran; they go, and the file is rewritten only if it held one.
Status remove_misplaced_hooks(const fs::path& path) {
    if (!path_exists(path)) return {};
    return edit_claude_config(path, false, unregister);
}

}  // namespace

HookStatus SecretsHooks::status() const {
    const auto config =
        client_config_read(settings_path()).transform([](auto document) { return document.value; }).value_or(Json());
    const auto script = hooks_folder() / inject_hook.file_name;
    const auto guard = hooks_folder() / guard_hook.file_name;
    return {path_exists(script), script, is_registered(config, inject_hook),
            path_exists(guard),  guard,  is_registered(config, guard_hook)};
}

Result<HookStatus> SecretsHooks::install() {
    TRY(create_private_folders(hooks_folder()));
    for (const auto& hook : both_hooks) TRY(write_file_atomically(hooks_folder() / hook.file_name, hook.script()));

    const auto path = settings_path();
    {
        const auto lock = lock_client_files();
        TRY(edit_claude_config(path, true, [&](Json& config, const Hook& hook) -> Result<bool> {
            TRY(hooks_register(config, hook, hooks_folder()));
            return true;
        }));
        TRY(remove_misplaced_hooks(global_target(folders_, Client::ClaudeCode).config_path));
    }
    clients_logger.info("Tavik hooks 已安装（Pre + Post）到 {}", path);
    TRY(set_local_resolve_enabled(true));
    return status();
}

Result<HookStatus> SecretsHooks::uninstall() {
    // First, so that injection stops even if the file can't be edited.
    TRY(set_local_resolve_enabled(false));
    const auto lock = lock_client_files();
    if (const auto path = settings_path(); path_exists(path)) TRY(edit_claude_config(path, true, unregister));
    TRY(remove_misplaced_hooks(global_target(folders_, Client::ClaudeCode).config_path));
    return status();
}

bool SecretsHooks::local_resolve_enabled() const {
    return settings_.get_or(resolve_setting, "0") == "1";
}

void SecretsHooks::init_local_resolve_default() {
    const auto initialised = settings_.get(resolve_setting).and_then([this](const auto& stored) -> Status {
        if (stored) return {};
        const bool registered = status().claude_user_registered;
        TRY(set_local_resolve_enabled(registered));
        logger.info("本机凭据注入开关初始化为 {}（按 hook 注册现状）", registered);
        return {};
    });
    if (!initialised) startup_logger.warn("本机凭据注入开关初始化失败（保持关闭）: {}", initialised.error());
}

Status SecretsHooks::set_local_resolve_enabled(bool enabled) {
    return settings_.set(resolve_setting, enabled ? "1" : "0");
}

}  // namespace tavik::mcp
