#include "base/log.h"
#include "browser/browser.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};

struct DataSizes {
    uint64_t cache = 0;
    uint64_t site = 0;
};

/// What the environment keeps, as its profile counts it; while no profile is open, what lies in its folders, which
/// can't be told apart there and so counts as site data.
DataSizes measure_env_data(platform::TabPages& pages, const fs::path& app_data, const std::string& env) {
    if (pages.has_profile(env)) {
        auto total = pages.data_size(env);
        auto cache = pages.cache_size(env);
        if (total && cache) return {.cache = std::min(*cache, *total), .site = *total - std::min(*cache, *total)};
    }
    DataSizes sizes;
    for (const auto& root : env_data_roots(app_data, env)) sizes.site += measure_path(root);
    return sizes;
}

/// Through the engine, which knows what its network process holds open. With no profile open, one is opened on the
/// environment's folder for the clearing alone: no page is made in it, so nothing reaches the network.
Status clear_through_profile(platform::TabPages& pages, const fs::path& app_data, const std::string& env,
                             const ClearSelection& selection) {
    bool opened_here = false;
    if (!pages.has_profile(env)) {
        const auto roots = env_data_roots(app_data, env);
        if (roots.empty() || !path_exists(roots.front())) return {};
        TRY(pages.open_profile({.env = env, .data_folder = roots.front()}));
        opened_here = true;
    }
    auto cleared = selection.site_data ? pages.clear_site_data(env, selection.cache) : pages.clear_cache(env);
    if (opened_here) pages.close_profile(env);
    return cleared;
}

}  // namespace

Result<DataUsage> Browser::data_usage(const std::string& window) {
    const auto env = registry_.lock()->window_env(window);
    const auto sizes = measure_env_data(needs_.pages, needs_.app_data, env);
    return DataUsage{.cache_bytes = sizes.cache,
                     .site_bytes = sizes.site,
                     .history_count = history_.count(env),
                     .download_count = downloads_.count_finished(env)};
}

Result<ClearReport> Browser::clear_data(const std::string& window, const ClearSelection& selection) {
    const auto env = registry_.lock()->window_env(window);
    ClearReport report;
    if (selection.cache || selection.site_data) {
        shutdown_env(window);
        close_env_pages(env);
        registry_.lock()->tab_strip_entry(main_window, env).closed.clear();

        const auto before = measure_env_data(needs_.pages, needs_.app_data, env);
        if (auto cleared = clear_through_profile(needs_.pages, needs_.app_data, env, selection); !cleared) {
            logger.warn("[browser] 清除环境 {} 的网页数据失败: {}", env, cleared.error().message());
            ++report.failed;
        }
        // A run that ended in private mode may have left its folder behind.
        if (env == default_env && selection.site_data) {
            if (auto removed = remove_dir_with_retry(default_data_dir(needs_.app_data, true)); !removed) {
                logger.warn("[browser] 清除浏览数据：{} 没能删掉（可能仍被占用）",
                            default_data_dir(needs_.app_data, true).string());
                ++report.failed;
            }
        }
        const auto after = measure_env_data(needs_.pages, needs_.app_data, env);
        auto freed = [](uint64_t was, uint64_t is) { return was > is ? was - is : 0; };
        if (selection.cache) report.freed_bytes += freed(before.cache, after.cache);
        if (selection.site_data) report.freed_bytes += freed(before.site, after.site);
    }
    if (selection.history) {
        if (auto removed = history_.clear(env)) {
            report.history_removed = *removed;
        } else {
            logger.warn("[browser] 清除环境 {} 的浏览记录失败: {}", env, removed.error().message());
            ++report.failed;
        }
    }
    // Downloads: the finished ones go from the list, and every stored row of the environment.
    if (selection.downloads) {
        report.downloads_removed = downloads_.count_finished(env);
        downloads_.clear_env(env);
    }
    emit_tabs_changed();
    return report;
}

}  // namespace tavik::browser
