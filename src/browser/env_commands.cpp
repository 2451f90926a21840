#include "base/log.h"
#include "browser/bindings.h"
#include "browser/env_tabs.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};

using browser_proxy::BrowserEnvInput;

/// What a page shows of itself to any site: the self-check compares it with what the environment should show.
constexpr std::string_view self_check_script = R"js((() => {
  const n = navigator;
  let timezone = null;
  try { timezone = Intl.DateTimeFormat().resolvedOptions().timeZone; } catch (e) {}
  return {
    url: location.href,
    user_agent: n.userAgent,
    platform: n.platform,
    language: n.language,
    languages: Array.from(n.languages || []),
    timezone,
    timezone_offset: new Date().getTimezoneOffset(),
    cores: n.hardwareConcurrency || null,
    memory_gb: n.deviceMemory || null,
    webdriver: !!n.webdriver,
    webrtc: typeof RTCPeerConnection !== 'undefined',
    screen: { width: screen.width, height: screen.height, pixel_ratio: devicePixelRatio },
  };
})())js";

/// The window's active tab when it shows a web page.
std::optional<TabId> inspectable_tab(TabRegistry& registry, const std::string& window) {
    auto state = registry.lock();
    const auto active = state->window_active_tab(window);
    if (!active) return std::nullopt;
    const auto* tab = state->find_tab(*active);
    if (!tab || tab->blank || tab->asleep || !(tab->url.starts_with("http:") || tab->url.starts_with("https:")))
        return std::nullopt;
    return active;
}

Result<Json> inspect_fingerprint(TabRegistry& registry, platform::TabPages& pages, const CallingWindow& caller) {
    const auto window = TRY(check_browser_window_label(caller));
    const auto tab = inspectable_tab(registry, window);
    const auto label = tab ? tab_page_label(*tab) : std::string();
    if (!tab || !pages.has_page(label)) return custom_error("当前标签页还没打开网页，先打开一个 https 页面再自检");
    // In the page's own world: the identity script changes what a site reads there, and nowhere else.
    return pages.run_script(label, platform::ScriptWorld::Page, self_check_script);
}

/// Each environment's exit: from what is known, and probed where nothing is while `probe` asks for it. An id that
/// names no environment is left out.
Json env_exits(browser_proxy::BrowserProxyService& proxy, const std::vector<std::string>& ids, bool probe,
               const std::stop_token& stop) {
    std::vector<std::string> known_ids;
    for (const auto& id : ids) {
        // An environment whose pages never opened has no exit entry yet, and would read as blocked without one.
        if (id != default_env && !proxy.router().env_entry(id)) {
            auto entry = proxy.environments().routing_entry(id);
            if (!entry) continue;
            proxy.router().set_env_upstream(id, std::move(*entry));
        }
        known_ids.push_back(id);
    }
    std::map<std::string, browser_proxy::EnvExitInfo> known;
    for (auto& [id, exit] : proxy.exits().probe_env_exits(known_ids)) known.emplace(id, std::move(exit));
    auto exits = Json::array();
    for (const auto& id : known_ids) {
        std::optional<browser_proxy::EnvExitInfo> exit;
        if (auto found = known.find(id); found != known.end()) {
            exit = found->second;
        } else if (probe) {
            auto env = id == default_env ? std::nullopt : std::optional(id);
            if (auto probed = proxy.exits().probe_exit(env, std::nullopt, false, stop)) exit = std::move(*probed);
        }
        if (!exit) continue;
        auto item = Json::object();
        item["id"] = id;
        item.update(to_json(*exit));
        exits.push_back(std::move(item));
    }
    return exits;
}

Result<browser_proxy::ExitLocation> probe_draft(browser_proxy::BrowserProxyService& proxy,
                                                const std::optional<std::string>& id, BrowserEnvInput input,
                                                const std::stop_token& stop) {
    input = TRY(browser_proxy::validate_browser_env_input(std::move(input)));
    auto upstream = TRY(proxy.environments().draft_upstream(id, input));
    auto outcome = proxy.exits().probe_egress_location(upstream, stop);
    if (auto* failure = std::get_if<std::string>(&outcome)) return custom_error("{}", *failure);
    return std::get<browser_proxy::ExitLocation>(std::move(outcome));
}

Result<browser_proxy::BrowserEnv> save_env(Environments& environments, browser_proxy::BrowserProxyService& proxy,
                                           const Clock& clock, const std::optional<std::string>& id,
                                           BrowserEnvInput input) {
    input = TRY(browser_proxy::validate_browser_env_input(std::move(input)));
    auto saved = TRY(proxy.environments().save(id, input, clock.unix_seconds()));
    // Its exit may have changed: the language and zone that follow it are looked for afresh.
    environments.forget_exit(saved.id);
    // Open pages of the environment keep their listener: its connections whose route changed are closed.
    if (auto entry = proxy.environments().routing_entry(saved.id)) {
        proxy.router().set_env_upstream(saved.id, std::move(*entry));
    } else {
        logger.warn("[browser] 环境 {} 的出口更新失败: {}", saved.id, entry.error().message());
    }
    return saved;
}

}  // namespace

void register_env_commands(CommandTable& table, EnvironmentTabs& env_tabs, TabRegistry& registry,
                           Environments& environments, browser_proxy::BrowserProxyService& proxy, store::Database& db,
                           const desktop::LockFlag& lock, platform::TabPages& pages, const Clock& clock) {
    auto& envs = proxy.environments();

    table.sync("browser_env_list", {}, [&] { return envs.list(); });
    table.sync("browser_env_save", {"id", "input"}, [&](std::optional<std::string> id, BrowserEnvInput input) {
        return save_env(environments, proxy, clock, id, std::move(input));
    });
    table.sync("browser_env_reorder", {"ids"}, [&](std::vector<std::string> ids) { return envs.reorder(ids); });
    table.async("browser_env_delete", {"id"}, [&](std::string id) { return env_tabs.delete_env(id); });
    table.async("browser_env_switch", {"id"}, [&](std::string id, CallingWindow caller) -> Status {
        TRY(unlocked_browser_window(lock, caller));
        return env_tabs.switch_env(caller.label, id);
    });
    table.async("browser_env_open_temp", {}, [&](CallingWindow caller) -> Result<std::string> {
        TRY(unlocked_browser_window(lock, caller));
        return env_tabs.open_temp_env(caller.label);
    });
    table.sync("browser_env_close_temp", {"id"}, [&](std::string id) -> Status {
        if (!registry.lock()->lists_temp_env(id)) return invalid_input("只有临时环境可以这样关闭");
        env_tabs.close_env(id);
        return {};
    });
    table.sync("browser_env_sleep", {"id"}, [&](std::string id) { return env_tabs.sleep_env(id); });
    table.async("browser_env_memory", {}, [&] { return env_tabs.env_memory(); });
    table.async("browser_set_incognito", {"on"}, [&](bool on, CallingWindow caller) -> Status {
        const auto window = TRY(check_browser_window_label(caller));
        return env_tabs.set_incognito(window, on);
    });

    table.async("browser_data_usage", {}, [&](CallingWindow caller) -> Result<DataUsage> {
        TRY(unlocked_browser_window(lock, caller));
        return env_tabs.data_usage(caller.label);
    });
    table.async("browser_clear_data", {"selection"},
                [&](ClearSelection selection, CallingWindow caller) -> Result<ClearReport> {
                    TRY(unlocked_browser_window(lock, caller));
                    return env_tabs.clear_data(caller.label, selection);
                });

    table.async("browser_fp_inspect", {},
                [&](CallingWindow caller) { return inspect_fingerprint(registry, pages, caller); });
    table.async("browser_env_exits", {"ids", "probe"},
                [&](std::vector<std::string> ids, bool probe, std::stop_token stop) {
                    return env_exits(proxy, ids, probe, stop);
                });
    table.async("browser_env_probe_draft", {"id", "input"},
                [&](std::optional<std::string> id, BrowserEnvInput input, std::stop_token stop) {
                    return probe_draft(proxy, id, std::move(input), stop);
                });
    auto bindings = std::make_shared<CredentialBindings>(db, envs);
    table.sync("browser_cred_bindings", {}, [bindings] { return bindings->list(); });
    table.sync("browser_cred_bind_set", {"envId", "credentialIds"},
               [bindings](std::string env_id, std::vector<std::string> credential_ids) {
                   return bindings->set(env_id, credential_ids);
               });
}

}  // namespace tavik::browser
