#include <unistd.h>

#include "base/log.h"
#include "base/process.h"
#include "base/tasks.h"
#include "browser/env_tabs.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};

constexpr std::string_view fixed_window_refusal = "这个窗口固定在一个环境里；切换环境请回到 Tavik 主窗口的浏览器";
/// A closed temporary environment's pages let go of their files before its folder goes.
constexpr Duration temp_folder_delay = 300ms;

void collect_live(const TabStrip& strip, std::vector<TabId>& into) {
    for (const auto& tab : strip.tabs) {
        if (is_live(tab)) into.push_back(tab.id);
    }
}

/// The detached windows that show the environment.
std::vector<std::string> detached_windows_of(const TabsState& state, std::string_view env) {
    std::vector<std::string> labels;
    for (size_t i = 1; i < state.windows.size(); ++i) {
        if (state.windows[i].env == env) labels.push_back(state.windows[i].label);
    }
    return labels;
}

bool is_web_process(ProcessId process) {
    const auto name = process_name(process);
    return name && name->starts_with("WebKit");
}

}  // namespace

EnvironmentTabs::EnvironmentTabs(TabRegistry& registry, Environments& environments,
                                 browser_proxy::BrowserProxyService& proxy, platform::TabPages& pages, Windows& windows,
                                 Session& session, History& history, EnvDownloads& downloads, EnvTabSide& tabs,
                                 TaskPool& pool, const Clock& clock)
    : registry_(registry),
      environments_(environments),
      proxy_(proxy),
      pages_(pages),
      windows_(windows),
      session_(session),
      history_(history),
      downloads_(downloads),
      tabs_(tabs),
      pool_(pool),
      clock_(clock) {
    time_zone_listening_ = environments_.exit_time_zone_moved.connect(
        [this](const std::string& env, const std::string& zone) { reopen_env_pages(env, zone); });
}

Status EnvironmentTabs::switch_env(const std::string& window, const std::string& env) {
    if (window != main_window) return invalid_input("{}", fixed_window_refusal);
    std::string start_url;
    const bool has_row = env != default_env && !registry_.lock()->lists_temp_env(env);
    if (has_row) {
        auto& envs = proxy_.environments();
        start_url = TRY(envs.load(env)).start_url;
        (void)envs.stamp_last_used(env, clock_.unix_seconds());
    }

    std::optional<TabId> active;
    bool has_tabs = false;
    {
        auto state = registry_.lock();
        auto& main = state->windows.front();
        if (main.env != env) {
            if (!state->lists_temp_env(main.env)) main.last_env = main.env;
            main.env = env;
        }
        const auto& strip = state->tab_strip_entry(main_window, env);
        has_tabs = !strip.tabs.empty();
        active = strip.active;
    }

    session_.schedule_save();
    if (has_tabs && active) return tabs_.activate_tab(*active);
    if (has_tabs) {
        tabs_.layout_window();
        tabs_.emit_tabs_changed();
        return {};
    }
    auto url = start_url.empty() ? std::nullopt : std::optional(start_url);
    TRY(tabs_.open_tab(std::string(main_window), std::move(url), {}, true));
    return {};
}

Result<std::string> EnvironmentTabs::open_temp_env(const std::string& window) {
    if (window != main_window) return invalid_input("{}", fixed_window_refusal);
    std::string id;
    {
        auto state = registry_.lock();
        const auto number = ++state->temp_env_counter;
        id = fmt::format("temp-{}", number);
        auto name = state->temp_envs.empty() ? std::string("临时环境") : fmt::format("临时环境 {}", number);
        state->temp_envs.push_back({.id = id, .name = std::move(name)});
    }
    // Numbering starts again with every run: what an earlier run left under this name goes first.
    if (auto folder = env_data_dir(environments_.app_data(), id)) (void)remove_dir_with_retry(*folder);
    TRY(switch_env(std::string(main_window), id));
    return id;
}

void EnvironmentTabs::close_env(const std::string& env) {
    std::vector<TabId> live;
    std::vector<std::string> windows;
    {
        auto state = registry_.lock();
        if (!state->lists_temp_env(env)) return;
        for (const auto& strip : state->strips) {
            if (strip.env == env) collect_live(strip, live);
        }
        windows = detached_windows_of(*state, env);
        std::erase_if(state->windows,
                      [&](const WindowEntry& window) { return window.label != main_window && window.env == env; });
        std::erase_if(state->strips, [&](const TabStrip& strip) { return strip.env == env; });
        std::erase_if(state->temp_envs, [&](const TempEnvInfo& temp) { return temp.id == env; });

        auto& main = state->windows.front();
        if (main.env == env) {
            const bool last_kept =
                std::ranges::any_of(state->strips, [&](const TabStrip& strip) { return strip.env == main.last_env; });
            main.env = last_kept ? main.last_env : std::string(default_env);
            state->tab_strip_entry(main_window, main.env);
        }
    }

    for (auto id : live) tabs_.forget_tab_focus(id);
    tabs_.close_tab_webviews(live);
    for (const auto& label : windows) windows_.close(label);
    // The listener stays for the run; without an entry its connections are refused.
    proxy_.router().remove_env_upstream(env);
    // Its downloads end with its engine.
    downloads_.interrupt_env(env);
    // What the profile kept in memory goes with it.
    pages_.close_profile(env);

    if (auto folder = env_data_dir(environments_.app_data(), env)) {
        pool_.spawn([folder = *folder](std::stop_token stop) {
            if (!sleep_for(temp_folder_delay, stop)) return;
            (void)remove_dir_with_retry(folder);
        });
    }
    tabs_.layout_window();
    tabs_.emit_tabs_changed();
    session_.schedule_save();
}

void EnvironmentTabs::shutdown_env(const std::string& window) {
    std::vector<TabId> live;
    std::optional<std::string> detached;
    std::string env;
    bool is_private = false;
    bool gone = false;
    {
        auto state = registry_.lock();
        const auto label = state->find_window(window) ? window : std::string(main_window);
        env = state->window_env(label);
        is_private = env == default_env && state->incognito;
        auto& strip = state->tab_strip_entry(label, env);
        collect_live(strip, live);
        strip.tabs.clear();
        strip.active.reset();
        if (label != main_window) {
            std::ranges::copy(drop_window_strips(*state, label), std::back_inserter(live));
            detached = label;
        }
        gone = state->lists_temp_env(env) && std::ranges::none_of(state->strips, [&](const TabStrip& strip) {
                   return strip.env == env && !strip.tabs.empty();
               });
    }
    for (auto id : live) tabs_.forget_tab_focus(id);

    tabs_.close_tab_webviews(live);
    if (gone) {
        if (detached) windows_.close(*detached);
        close_env(env);
        return;
    }
    if (is_private) close_env_pages(std::string(default_env));
    if (detached) windows_.close(*detached);
    if (is_private) {
        // Private pages keep their data in memory: closing the profile is what forgets it.
        pages_.close_profile(std::string(default_env));
        (void)remove_dir_with_retry(default_data_dir(environments_.app_data(), true));
    }
    tabs_.emit_tabs_changed();
    session_.schedule_save();
}

void EnvironmentTabs::close_env_pages(const std::string& env) {
    std::vector<TabId> live;
    std::vector<std::string> windows;
    {
        auto state = registry_.lock();
        windows = detached_windows_of(*state, env);
        for (const auto& label : windows)
            std::ranges::copy(drop_window_strips(*state, label), std::back_inserter(live));
        if (auto* strip = state->find_strip(main_window, env)) {
            collect_live(*strip, live);
            strip->tabs.clear();
            strip->active.reset();
        }
    }
    for (auto id : live) tabs_.forget_tab_focus(id);
    tabs_.close_tab_webviews(live);
    for (const auto& label : windows) windows_.close(label);
}

Status EnvironmentTabs::sleep_env(const std::string& env) {
    std::vector<TabId> live;
    {
        auto state = registry_.lock();
        if (state->windows.front().env == env) return invalid_input("正在使用的环境不能休眠，先切到别的环境");
        if (!detached_windows_of(*state, env).empty())
            return invalid_input("这个环境开着独立的浏览器窗口，关掉那个窗口后才能休眠");
        for (auto& strip : state->strips) {
            if (strip.env != env) continue;
            for (auto& tab : strip.tabs) {
                if (!is_live(tab)) continue;
                tab.asleep = true;
                tab.loading = false;
                live.push_back(tab.id);
            }
        }
    }
    tabs_.close_tab_webviews(live);
    tabs_.emit_tabs_changed();
    return {};
}

Status EnvironmentTabs::set_incognito(const std::string& window, bool on) {
    {
        auto state = registry_.lock();
        if (state->window_env(window) != default_env)
            return invalid_input("无痕只用于默认环境；需要用完即焚请开「临时环境」");
        if (state->incognito == on) return {};
    }
    shutdown_env(window);
    // Every page of the other mode goes, so that the profile of the new one can open.
    close_env_pages(std::string(default_env));
    pages_.close_profile(std::string(default_env));
    // What private mode's sites were allowed goes with its data.
    if (!on) tabs_.forget_private_permissions();
    registry_.lock()->incognito = on;
    if (window == main_window) TRY(tabs_.open_tab(std::string(main_window), std::nullopt, {}, true));
    tabs_.emit_tabs_changed();
    session_.schedule_save();
    return {};
}

Status EnvironmentTabs::delete_env(const std::string& env) {
    if (env == default_env) return invalid_input("默认环境不能删除");
    TRY(proxy_.environments().load(env));
    if (registry_.lock()->windows.front().env == env)
        TRY(switch_env(std::string(main_window), std::string(default_env)));
    TRY(proxy_.environments().remove(env));

    close_env_pages(env);
    std::erase_if(registry_.lock()->strips, [&](const TabStrip& strip) { return strip.env == env; });
    proxy_.router().remove_env_upstream(env);
    pages_.close_profile(env);
    environments_.forget_exit(env);
    tabs_.forget_env_permissions(env);
    // A deleted environment's logins and cookies must not outlive it.
    if (auto folder = env_data_dir(environments_.app_data(), env)) {
        if (auto removed = remove_dir_with_retry(*folder); !removed)
            logger.warn("[browser] 删除环境 {} 的数据文件夹失败: {}", env, removed.error().message());
    }
    tabs_.emit_tabs_changed();
    session_.schedule_save();
    return {};
}

void EnvironmentTabs::shutdown() {
    if (auto saved = session_.save(); !saved) logger.warn("[browser] 保存标签记录失败: {}", saved.error().message());
    std::vector<TabId> live;
    std::vector<std::string> temps;
    {
        auto state = registry_.lock();
        live = state->live_tabs();
        for (const auto& temp : state->temp_envs) temps.push_back(temp.id);
    }
    tabs_.close_tab_webviews(live);
    for (const auto& env : temps) {
        pages_.close_profile(env);
        if (auto folder = env_data_dir(environments_.app_data(), env)) (void)remove_dir_with_retry(*folder);
    }
}

BrowserMemory EnvironmentTabs::env_memory() {
    std::vector<std::pair<std::string, std::string>> pages;  // (environment, page label)
    {
        auto state = registry_.lock();
        for (const auto& strip : state->strips) {
            for (const auto& tab : strip.tabs) {
                if (is_live(tab)) pages.emplace_back(strip.env, tab_page_label(tab.id));
            }
        }
    }
    std::map<std::string, std::pair<std::set<ProcessId>, size_t>> by_env;
    std::set<ProcessId> counted;
    for (const auto& [env, label] : pages) {
        auto& [processes, tabs] = by_env[env];
        ++tabs;
        if (auto process = pages_.process_id(label); process && *process > 0) {
            processes.insert(static_cast<ProcessId>(*process));
        }
    }
    BrowserMemory memory;
    for (const auto& [env, entry] : by_env) {
        EnvMemory usage{.env = env, .processes = entry.first.size(), .tabs = entry.second};
        for (auto process : entry.first) {
            // A process that serves two environments' pages is counted once, by the first.
            if (counted.insert(process).second) usage.bytes += process_memory(process).value_or(0);
        }
        memory.envs.push_back(std::move(usage));
    }
    const auto own = static_cast<ProcessId>(getpid());
    for (auto process : collect_process_tree(read_process_children(), own)) {
        if (process == own || counted.contains(process) || !is_web_process(process)) continue;
        memory.shared_bytes += process_memory(process).value_or(0);
    }
    return memory;
}

void EnvironmentTabs::reopen_env_pages(const std::string& env, const std::string& zone) {
    // The engine takes a time zone only when a profile opens, so the environment's pages open again in a new one.
    std::vector<std::pair<TabId, std::string>> pages;
    {
        auto state = registry_.lock();
        for (auto id : state->live_tabs()) {
            if (state->tab_env_of(id) == env) pages.emplace_back(id, state->find_tab(id)->url);
        }
    }
    std::vector<TabId> ids;
    for (const auto& page : pages) ids.push_back(page.first);
    tabs_.close_tab_webviews(ids);
    pages_.close_profile(env);
    size_t reopened = 0;
    for (const auto& [id, url] : pages) {
        if (auto opened = tabs_.open_tab_webview(id, url); opened) {
            ++reopened;
        } else {
            logger.warn("[fingerprint] 环境 {} 的网页 {} 更新时区失败: {}", env, tab_page_label(id),
                        opened.error().message());
            // Asleep, the tab opens again when it is next shown.
            tabs_.change_tab(id, [](TabInfo& tab) {
                tab.asleep = true;
                tab.loading = false;
            });
        }
    }
    tabs_.layout_window();
    logger.info("[fingerprint] 环境 {} 的出口时区变为 {}，已更新 {}/{} 个网页", env, zone, reopened, pages.size());
}

}  // namespace tavik::browser
