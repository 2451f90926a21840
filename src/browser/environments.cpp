#include "browser/environments.h"

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/tasks.h"
#include "base/text.h"
#include "browser/downloads/downloads.h"
#include "browser/registry.h"

namespace tavik::browser {
namespace {

constexpr int removal_attempts = 5;
constexpr Duration removal_pause_step = 100ms;

/// None: the profile keeps nothing on disk.
Result<std::optional<fs::path>> profile_folder(const fs::path& app_data, const EnvPage& page) {
    if (page.env == default_env) {
        if (page.incognito) return std::nullopt;
        return default_data_dir(app_data, false);
    }
    auto folder = env_data_dir(app_data, page.env);
    if (!folder) return custom_error("找不到浏览环境的数据目录");
    if (is_temp_env(page.env)) return std::nullopt;
    return folder;
}

/// Every page goes through its environment's own listener; only the built-in one may fall back to the system's
/// proxy (none) when its listener can't start.
Result<std::optional<uint16_t>> listener_port(browser_proxy::BrowserProxyService& proxy, const std::string& env) {
    if (env == default_env) return proxy.local_proxies().ensure_local_proxy();
    if (!is_temp_env(env)) return TRY(proxy.open_environment(env));
    proxy.router().set_env_upstream(env, {});
    auto port = proxy.local_proxies().start_env_proxy(env);
    if (!port) return custom_error("本环境的本地代理没能启动，已停止打开网页（不会改走其他出口）");
    return port;
}

/// None for the built-in environment and temporary ones; a saved one's must be read, or no page opens.
Result<std::optional<FingerprintPreset>> stored_fingerprint(store::Database& db, const EnvPage& page) {
    if (page.env == default_env || page.temporary) return std::nullopt;
    auto stored = TRY(db.query_one<std::string>("SELECT fingerprint FROM browser_envs WHERE id = ?1", {page.env}));
    if (!stored) return not_found("浏览环境 {} 不存在", page.env);
    auto read = read_fingerprint_column(*stored);
    if (!read)
        return custom_error("浏览环境的指纹没能生效，已停止打开网页（不会用真实指纹加载）：{}", read.error().text);
    return *read;
}

}  // namespace

std::optional<fs::path> env_data_dir(const fs::path& app_data, std::string_view env) {
    if (env.empty() || contains(env, '/') || contains(env, '\\') || contains(env, '.')) return std::nullopt;
    return app_data / (is_temp_env(env) ? "browser-temp" : "browser-envs") / std::string(env);
}

fs::path default_data_dir(const fs::path& app_data, bool incognito) {
    return app_data / (incognito ? "browser-webview-private" : "browser-webview");
}

std::vector<fs::path> env_data_roots(const fs::path& app_data, std::string_view env) {
    if (env == default_env) return {default_data_dir(app_data, false), default_data_dir(app_data, true)};
    if (auto folder = env_data_dir(app_data, env)) return {*folder};
    return {};
}

Status remove_dir_with_retry(const fs::path& folder) {
    std::error_code failure;
    for (int attempt = 1; attempt <= removal_attempts; ++attempt) {
        if (!path_exists_or_link(folder)) return {};
        fs::remove_all(folder, failure);
        if (!failure) return {};
        std::this_thread::sleep_for(removal_pause_step * attempt);
    }
    return io_error("删除 {} 失败: {}", folder.string(), failure.message());
}

uint64_t measure_path(const fs::path& path) {
    std::error_code failure;
    const auto status = fs::symlink_status(path, failure);
    if (failure) return 0;
    if (fs::is_regular_file(status)) {
        const auto size = fs::file_size(path, failure);
        return failure ? 0 : size;
    }
    if (!fs::is_directory(status)) return 0;
    uint64_t total = 0;
    // The iterator steps into no linked folder, and a linked file is not a regular one.
    for (fs::recursive_directory_iterator entry(path, fs::directory_options::skip_permission_denied, failure), end;
         !failure && entry != end; entry.increment(failure)) {
        std::error_code unreadable;
        if (!entry->is_symlink(unreadable) && entry->is_regular_file(unreadable)) {
            const auto size = entry->file_size(unreadable);
            if (!unreadable) total += size;
        }
    }
    return total;
}

Result<std::string> Environments::open_for_page(const EnvPage& page) {
    const auto folder = TRY(profile_folder(app_data_, page));
    const auto port = TRY(listener_port(proxy_, page.env));
    const auto preset = TRY(stored_fingerprint(db_, page));

    platform::WebProfile profile{.env = page.env, .data_folder = folder, .proxy_port = port};
    std::string page_script;
    if (preset) {
        if (!preset->language || !preset->time_zone) refresh_exit_locale(page.env, *port, page.host);
        page_script =
            TRY_OR(apply_fingerprint(page.env, *preset, profile),
                   custom_error("浏览环境的指纹没能生效，已停止打开网页（不会用真实指纹加载）：{}", error.message()));
    }
    const bool joins_live_page =
        std::ranges::any_of(page.other_pages, [&](const std::string& label) { return pages_.has_page(label); });
    {
        std::lock_guard lock(profiles_mutex_);
        if (preset && !preset->time_zone) {
            zone_follows_exit_.insert(page.env);
        } else {
            zone_follows_exit_.erase(page.env);
        }
    }
    TRY(open_profile(std::move(profile), joins_live_page));
    return page_script_for(page.env, std::move(page_script), joins_live_page);
}

Status Environments::open_profile(platform::WebProfile profile, bool joins_live_page) {
    const auto env = profile.env;
    {
        // While a page of the environment lives, the next one joins it as it is, whatever the settings say now.
        std::lock_guard lock(profiles_mutex_);
        auto kept = env_profiles_.find(env);
        if (joins_live_page && kept != env_profiles_.end()) {
            profile = kept->second;
        } else {
            env_profiles_.insert_or_assign(env, profile);
        }
    }
    auto opened = pages_.open_profile(profile);
    if (!opened && !joins_live_page && pages_.has_profile(env)) {
        // Settings that the engine takes only at the start, such as the time zone, need the profile anew.
        pages_.close_profile(env);
        opened = pages_.open_profile(profile);
    }
    if (!opened) return custom_error("浏览环境没能打开，已停止打开网页：{}", opened.error().message());
    return {};
}

std::string Environments::page_script_for(const std::string& env, std::string script, bool joins_live_page) {
    std::lock_guard lock(profiles_mutex_);
    const auto kept = env_page_scripts_.find(env);
    if (joins_live_page && kept != env_page_scripts_.end()) return kept->second;
    env_page_scripts_.insert_or_assign(env, script);
    return script;
}

Result<std::optional<uint16_t>> Environments::listener(const std::string& env) {
    {
        std::lock_guard lock(profiles_mutex_);
        if (const auto found = env_profiles_.find(env); found != env_profiles_.end() && found->second.proxy_port)
            return found->second.proxy_port;
    }
    if (env == default_env) return proxy_.local_proxies().ensure_local_proxy();
    if (is_temp_env(env)) return custom_error("{}", env_closed_text);
    return proxy_.open_environment(env).map([](uint16_t port) { return std::optional<uint16_t>(port); });
}

}  // namespace tavik::browser
