/*
 * Brings the extensions in an environment's browser profile in line with the rows that the
 * database assigns to it. A changed extension first clears the in-sync marks of the environments
 * concerned, then syncs at once those whose pages are showing. The marks sit behind sync_mutex_
 * and are what in_sync answers from. A sync weighs three sets against each other: the runtime ids
 * known here, the rows wanted for the environment and what its profile lists.
 */
#include "base/log.h"
#include "browser/extensions/extensions.h"
#include "browser/extensions/package_paths.h"

namespace tavik::browser::extensions {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_ext::runtime"};

struct WantedEntry {
    std::string id;
    // Empty until a first load has told the id. An empty one equals no id in a profile, so such an
    // entry goes to the final loading loop.
    std::optional<std::string> runtime_id;
    fs::path folder;
};

}  // namespace

bool Extensions::in_sync(const std::string& env) const {
    std::lock_guard lock(sync_mutex_);
    return in_sync_.contains(env);
}

void Extensions::apply_extension_to_open_envs(const std::vector<std::string>& envs,
                                              const std::optional<std::string>& stale_runtime_id) {
    for (const auto& env : envs) {
        {
            // Held for the erase alone: sync_env_extensions takes the same mutex itself.
            std::lock_guard lock(sync_mutex_);
            in_sync_.erase(env);
        }
        if (needs_.tabs->shows_pages_of(env)) sync_env_extensions(env, stale_runtime_id);
    }
}

void Extensions::sync_env_extensions(const std::string& env, const std::optional<std::string>& stale_runtime_id) {
    // Only ids in this set are removed or enabled below; anything else in the profile is passed
    // over. Should list_extensions fail, just the pending removals and the stale id remain in it.
    std::set<std::string> known;
    for (const auto& row : list_extensions().value_or(std::vector<ExtensionRow>{})) {
        if (row.runtime_id) known.insert(*row.runtime_id);
    }
    for (auto& id : pending_removals()) known.insert(std::move(id));
    if (stale_runtime_id) known.insert(*stale_runtime_id);

    auto rows = needs_.db.query<ExtensionRow>(
        "SELECT e.id, e.runtime_id, e.name, e.version, e.description, e.source, e.store_url, e.options_page, "
        "e.popup_page, e.icon_path, e.signature, e.risk_level, e.report, e.installed_at, e.updated_at FROM "
        "browser_extensions e JOIN browser_extension_envs v ON v.ext_id = e.id WHERE v.env_id = ?1 ORDER BY "
        "e.installed_at, e.id",
        {env});
    if (!rows) {
        logger.warn("[ext] 读环境 {} 的扩展失败: {}", env, rows.error().text);
        return;
    }
    std::vector<WantedEntry> wanted;
    for (const auto& row : *rows) {
        // A row without a folder is not wanted, so a copy of it already in the profile is removed.
        auto folder = extension_dir(needs_.app_data, row.id);
        if (folder) wanted.push_back({row.id, row.runtime_id, std::move(*folder)});
    }
    {
        // Marked before the profile is touched: a failed load or removal below leaves the mark
        // set, while the failed query above returns without it.
        std::lock_guard lock(sync_mutex_);
        in_sync_.insert(env);
    }

    auto& profiles = needs_.profiles;
    const auto listed = profiles.profile_extensions(env);
    if (!listed) {
        // The engine's own exit: a profile that can hold no extensions is left as it is.
        logger.warn("[ext] 环境 {} 拿不到能装扩展的 profile（这个环境不保存扩展）: {}", env, listed.error().text);
        return;
    }
    const auto is_wanted = [&](const std::string& runtime_id) {
        return std::any_of(wanted.begin(), wanted.end(),
                           [&](const WantedEntry& entry) { return entry.runtime_id == runtime_id; });
    };
    const auto add = [&](const WantedEntry& entry) {
        auto added = profiles.add_profile_extension(env, entry.folder);
        if (!added) {
            logger.warn("[ext] 环境 {} 加载扩展 {} 失败: {}", env, entry.id, added.error().text);
            return;
        }
        // True on a first load and when the id has changed. Storing it lets the next sync
        // recognise this copy.
        if (entry.runtime_id != *added) {
            if (auto stored = needs_.db.execute("UPDATE browser_extensions SET runtime_id = ?2 WHERE id = ?1",
                                                {entry.id, *added});
                !stored)
                logger.warn("[ext] 记录扩展 {} 的运行 ID 失败: {}", entry.id, stored.error().text);
        }
        logger.info("[ext] 环境 {} 已加载扩展 {}（{}）", env, entry.id, *added);
    };

    std::set<std::string> present;
    for (const auto& extension : *listed) {
        if (!known.contains(extension.id)) continue;
        const bool stale = stale_runtime_id && extension.id == *stale_runtime_id;
        if (stale || !is_wanted(extension.id)) {
            if (auto removed = profiles.remove_profile_extension(env, extension.id); removed) {
                logger.info("[ext] 环境 {} 已卸下扩展 {}", env, extension.id);
            } else {
                logger.warn("[ext] 环境 {} 卸下扩展 {} 失败: {}", env, extension.id, removed.error().text);
            }
            // An update replaces the old copy, whether or not its removal went through.
            if (stale) {
                for (const auto& entry : wanted) {
                    if (entry.runtime_id == extension.id) {
                        add(entry);
                        // With stale id A, the row still carrying A has just been loaded again.
                        // Noting A as present keeps the last loop from loading it twice, even if
                        // that load failed or gave a new id.
                        present.insert(extension.id);
                    }
                }
            }
            continue;
        }
        present.insert(extension.id);
        if (!extension.enabled) {
            if (auto enabled = profiles.enable_profile_extension(env, extension.id); !enabled)
                logger.warn("[ext] 环境 {} 启用扩展 {} 失败: {}", env, extension.id, enabled.error().text);
        }
    }
    for (const auto& entry : wanted) {
        if (!entry.runtime_id || !present.contains(*entry.runtime_id)) add(entry);
    }
}

}  // namespace tavik::browser::extensions
