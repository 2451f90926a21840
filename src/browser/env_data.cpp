#include "base/log.h"
#include "browser/env_tabs.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};

}  // namespace

Environments::DataSizes Environments::measure_data(const std::string& env) {
    if (pages_.has_profile(env)) {
        auto total = pages_.data_size(env);
        auto cache = pages_.cache_size(env);
        if (total && cache) return {.cache = std::min(*cache, *total), .site = *total - std::min(*cache, *total)};
    }
    DataSizes sizes;
    for (const auto& root : env_data_roots(app_data_, env)) sizes.site += measure_path(root);
    return sizes;
}

Status Environments::clear_data(const std::string& env, const ClearSelection& selection) {
    bool opened_here = false;
    if (!pages_.has_profile(env)) {
        const auto roots = env_data_roots(app_data_, env);
        if (roots.empty() || !path_exists(roots.front())) return {};
        TRY(pages_.open_profile({.env = env, .data_folder = roots.front()}));
        opened_here = true;
    }
    auto cleared = selection.site_data ? pages_.clear_site_data(env, selection.cache) : pages_.clear_cache(env);
    if (opened_here) pages_.close_profile(env);
    return cleared;
}

Result<DataUsage> EnvironmentTabs::data_usage(const std::string& window) {
    const auto env = registry_.lock()->window_env(window);
    const auto sizes = environments_.measure_data(env);
    return DataUsage{.cache_bytes = sizes.cache,
                     .site_bytes = sizes.site,
                     .history_count = history_.count(env),
                     .download_count = downloads_.count_finished_downloads(env)};
}

Result<ClearReport> EnvironmentTabs::clear_data(const std::string& window, const ClearSelection& selection) {
    const auto env = registry_.lock()->window_env(window);
    ClearReport report;
    if (selection.cache || selection.site_data) {
        shutdown_env(window);
        close_env_pages(env);
        registry_.lock()->tab_strip_entry(main_window, env).closed.clear();

        const auto before = environments_.measure_data(env);
        if (auto cleared = environments_.clear_data(env, selection); !cleared) {
            logger.warn("[browser] 清除环境 {} 的网页数据失败: {}", env, cleared.error().message());
            ++report.failed;
        }
        // A run that ended in private mode may have left its folder behind.
        if (env == default_env && selection.site_data) {
            if (auto removed = remove_dir_with_retry(default_data_dir(environments_.app_data(), true)); !removed) {
                logger.warn("[browser] 清除浏览数据：{} 没能删掉（可能仍被占用）",
                            default_data_dir(environments_.app_data(), true).string());
                ++report.failed;
            }
        }
        const auto after = environments_.measure_data(env);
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
        report.downloads_removed = downloads_.count_finished_downloads(env);
        downloads_.clear_env_downloads(env);
    }
    tabs_.emit_tabs_changed();
    return report;
}

}  // namespace tavik::browser
