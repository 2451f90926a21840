#include "base/log.h"
#include "browser/extensions/extensions.h"
#include "browser/extensions/package_paths.h"

namespace tavik::browser::extensions {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_ext"};

constexpr std::string_view columns =
    "id, runtime_id, name, version, description, source, store_url, options_page, popup_page, icon_path, signature, "
    "risk_level, report, installed_at, updated_at";

template <class E>
E enum_or(std::string_view text, E fallback) {
    Json value = std::string(text);
    auto read = from_json<E>(value);
    return read ? *read : fallback;
}

}  // namespace

Result<std::optional<ExtensionRow>> Extensions::get_extension(const std::string& id) const {
    return needs_.db.query_one<ExtensionRow>(fmt::format("SELECT {} FROM browser_extensions WHERE id = ?1", columns),
                                             {id});
}

Result<std::vector<ExtensionRow>> Extensions::list_extensions() const {
    return needs_.db.query<ExtensionRow>(
        fmt::format("SELECT {} FROM browser_extensions ORDER BY installed_at, id", columns));
}

Result<std::vector<std::string>> Extensions::extension_env_ids(const std::string& id) const {
    return needs_.db.query<std::string>("SELECT env_id FROM browser_extension_envs WHERE ext_id = ?1 ORDER BY env_id",
                                        {id});
}

Status Extensions::set_extension_envs(const std::string& id, const std::vector<std::string>& envs) {
    return needs_.db.transaction([&]() -> Status {
        TRY(needs_.db.execute("DELETE FROM browser_extension_envs WHERE ext_id = ?1", {id}));
        for (const auto& env : envs) {
            TRY(needs_.db.execute("INSERT OR IGNORE INTO browser_extension_envs (ext_id, env_id) VALUES (?1, ?2)",
                                  {id, env}));
        }
        return {};
    });
}

Result<std::vector<std::string>> Extensions::resolve_ext_env(const std::vector<std::string>& envs) const {
    std::vector<std::string> accepted;
    const auto& saved = needs_.proxy.environments();
    for (const auto& env : envs) {
        if (std::find(accepted.begin(), accepted.end(), env) != accepted.end()) continue;
        if (env != "default" && !saved.load(env)) return invalid_input("浏览环境不存在或不支持扩展：{}", env);
        accepted.push_back(env);
    }
    return accepted;
}

BrowserExtension Extensions::extension_from_row(const ExtensionRow& row, std::vector<std::string> envs) const {
    SecurityReport report;
    if (auto parsed = parse_json(row.report); parsed) {
        if (auto read = from_json<SecurityReport>(*parsed))
            report = std::move(*read);
        else
            report.level = enum_or(row.risk_level, RiskLevel::Low);
    } else {
        report.level = enum_or(row.risk_level, RiskLevel::Low);
    }
    std::optional<std::string> icon;
    if (row.icon_path) {
        if (auto folder = extension_dir(needs_.app_data, row.id)) icon = icon_data_url(*folder, *row.icon_path);
    }
    return BrowserExtension{.id = row.id,
                            .runtime_id = row.runtime_id,
                            .name = row.name,
                            .version = row.version,
                            .description = row.description,
                            .source = enum_or(row.source, ExtSource::Folder),
                            .store_url = row.store_url,
                            .options_page = row.options_page,
                            .popup_page = row.popup_page,
                            .signature = enum_or(row.signature, ExtSignature::None),
                            .report = std::move(report),
                            .envs = std::move(envs),
                            .icon = std::move(icon),
                            .installed_at = row.installed_at,
                            .updated_at = row.updated_at};
}

std::vector<std::string> Extensions::pending_removals() const {
    auto stored = needs_.settings.get(pending_removals_key);
    if (!stored || !*stored) return {};
    auto parsed = parse_json(**stored);
    if (!parsed) return {};
    auto ids = from_json<std::vector<std::string>>(*parsed);
    return ids ? *ids : std::vector<std::string>{};
}

namespace {
void write_pending(store::Settings& settings, std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (auto written = settings.set(pending_removals_key, dump_record(ids)); !written)
        logger.warn("[ext] 记录待清理的扩展失败: {}", written.error().text);
}
}  // namespace

void Extensions::add_pending_removal(const std::string& runtime_id) {
    auto ids = pending_removals();
    if (std::find(ids.begin(), ids.end(), runtime_id) != ids.end()) return;
    ids.push_back(runtime_id);
    write_pending(needs_.settings, std::move(ids));
}

void Extensions::remove_pending_removal(const std::string& runtime_id) {
    auto ids = pending_removals();
    if (!std::erase(ids, runtime_id)) return;
    write_pending(needs_.settings, std::move(ids));
}

}  // namespace tavik::browser::extensions
