#include <future>
#include <ranges>

#include "base/log.h"
#include "base/text.h"
#include "browser/browser.h"
#include "net/ip_address.h"
#include "net/url.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};
/// A found exit is trusted for ten minutes, a failed look for half a minute.
constexpr Duration country_lifetime = 600s;
constexpr Duration no_country_lifetime = 30s;
constexpr double smallest_page_side = 80;
constexpr auto time_zone_timeout = 8s;
constexpr size_t longest_time_zone_name = 64;
/// Both the page's own site and the generic probe must answer within this, or the page opens without them.
constexpr auto exit_probe_timeout = 8s;
constexpr size_t longest_host_name = 253;

}  // namespace

bool is_probeable_host(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    if (host.empty() || host.size() > longest_host_name || host.find('.') == std::string_view::npos) return false;
    for (size_t start = 0; start <= host.size();) {
        const auto dot = std::min(host.find('.', start), host.size());
        const auto text = host.substr(start, dot - start);
        start = dot + 1;
        const bool fits = !text.empty() && text.front() != '-' && text.back() != '-' &&
                          std::ranges::all_of(text, [](char c) { return is_ascii_alnum(c) || c == '-'; });
        if (!fits) return false;
    }
    return true;
}

std::optional<std::string> exit_time_zone_name(std::string_view answer) {
    const auto name = trim(answer);
    const bool fits = !name.empty() && name.size() <= longest_time_zone_name && std::ranges::all_of(name, [](char c) {
        return is_ascii_alnum(c) || c == '+' || c == '-' || c == '/' || c == '_';
    });
    if (!fits || (name.find('/') == std::string_view::npos && name != "UTC")) return std::nullopt;
    return std::string(name);
}

namespace {

std::string url_host(const std::string& url) {
    auto parsed = net::Url::parse(url);
    return parsed ? parsed->host() : std::string();
}

/// Where a tab's new page goes, as the registry has it.
struct PageSpot {
    std::string window;
    std::string env;
    bool incognito = false;
    /// In the registry's list of temporary environments, which have no fingerprint.
    bool temporary = false;
    bool muted = false;
    bool crashed = false;
    /// Where the page shows at once: it is its shown window's active tab.
    std::optional<EmbedRect> rect;
    /// The environment's other tabs that have a page.
    std::vector<TabId> env_pages;
};

Result<PageSpot> find_page_spot(TabRegistry& registry, TabId id) {
    auto state = registry.lock();
    auto place = state->tab_strip_of(id);
    if (!place) return not_found("标签页已关闭");
    const auto* tab = state->find_tab(id);
    PageSpot spot{.window = place->first,
                  .env = place->second,
                  .incognito = state->incognito,
                  .muted = tab->muted,
                  .crashed = tab->crashed.has_value()};
    spot.temporary = std::ranges::any_of(state->temp_envs, [&](const auto& temp) { return temp.id == spot.env; });
    const auto* window = state->find_window(spot.window);
    if (window && window->shown && state->window_active_tab(spot.window) == id) spot.rect = window->rect;
    for (auto live : state->live_tabs()) {
        if (live != id && state->tab_env_of(live) == spot.env) spot.env_pages.push_back(live);
    }
    return spot;
}

/// None: the profile keeps nothing on disk.
Result<std::optional<fs::path>> profile_folder(const fs::path& app_data, const PageSpot& spot) {
    if (spot.env == default_env) {
        if (spot.incognito) return std::nullopt;
        return default_data_dir(app_data, false);
    }
    auto folder = env_data_dir(app_data, spot.env);
    if (!folder) return custom_error("找不到浏览环境的数据目录");
    if (is_temp_env(spot.env)) return std::nullopt;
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
Result<std::optional<FingerprintPreset>> stored_fingerprint(store::Database& db, const PageSpot& spot) {
    if (spot.env == default_env || spot.temporary) return std::nullopt;
    auto stored = TRY(db.query_one<std::string>("SELECT fingerprint FROM browser_envs WHERE id = ?1", {spot.env}));
    if (!stored) return not_found("浏览环境 {} 不存在", spot.env);
    auto read = read_fingerprint_column(*stored);
    if (!read)
        return custom_error("浏览环境的指纹没能生效，已停止打开网页（不会用真实指纹加载）：{}", read.error().text);
    return *read;
}

}  // namespace

Status Browser::open_tab_webview(TabId id, const std::string& url) {
    if (auto parsed = net::Url::parse(url); !parsed) return invalid_input("URL 解析失败: {}", parsed.error().text);
    const auto spot = TRY(find_page_spot(registry_, id));
    if (!needs_.windows.state(spot.window)) return custom_error("浏览器窗口 {} 不存在", spot.window);
    const auto folder = TRY(profile_folder(needs_.app_data, spot));
    const auto port = TRY(listener_port(needs_.proxy, spot.env));
    const auto preset = TRY(stored_fingerprint(needs_.db, spot));

    platform::WebProfile profile{.env = spot.env, .data_folder = folder, .proxy_port = port};
    std::string page_script;
    if (preset) {
        if (!preset->language || !preset->time_zone) refresh_exit_locale(spot.env, *port, url_host(url));
        page_script =
            TRY_OR(apply_fingerprint(spot.env, *preset, profile),
                   custom_error("浏览环境的指纹没能生效，已停止打开网页（不会用真实指纹加载）：{}", error.message()));
    }
    const bool joins_live_page =
        std::ranges::any_of(spot.env_pages, [&](TabId other) { return needs_.pages.has_page(tab_page_label(other)); });
    {
        std::lock_guard lock(profiles_mutex_);
        if (preset && !preset->time_zone) {
            zone_follows_exit_.insert(spot.env);
        } else {
            zone_follows_exit_.erase(spot.env);
        }
    }
    TRY(open_env_profile(std::move(profile), joins_live_page));
    page_script = page_script_for(spot.env, std::move(page_script), joins_live_page);

    const auto label = tab_page_label(id);
    platform::TabPageOptions options{.label = label, .window = spot.window, .env = spot.env, .muted = spot.muted};
    if (!page_script.empty()) options.start_scripts.push_back(std::move(page_script));
    bool made = false;
    {
        // A click, a navigation and a wake may each give the tab a page at once: the first makes it, the others load
        // into it. A tab closed meanwhile gets none, which nothing would close again.
        std::lock_guard making(page_making_mutex_);
        if (!registry_.lock()->find_tab(id)) return not_found("标签页已关闭");
        // A page whose process died stays dead: the tab gets a new one.
        if (spot.crashed && needs_.pages.has_page(label)) needs_.pages.close_page(label);
        if (!needs_.pages.has_page(label)) {
            auto created = needs_.pages.create_page(options);
            if (!created) return custom_error("嵌入浏览器子 webview 失败: {}", created.error().message());
            made = true;
        }
    }
    if (made) page_created.emit(spot.env);
    if (spot.rect) show_new_page(id, spot.window, *spot.rect);
    needs_.pages.load(label, url);
    logger.info("[browser] 标签 {}（环境 {}）已建 webview", id, spot.env);
    return {};
}

Status Browser::open_env_profile(platform::WebProfile profile, bool joins_live_page) {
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
    auto opened = needs_.pages.open_profile(profile);
    if (!opened && !joins_live_page && needs_.pages.has_profile(env)) {
        // Settings that the engine takes only at the start, such as the time zone, need the profile anew.
        needs_.pages.close_profile(env);
        opened = needs_.pages.open_profile(profile);
    }
    if (!opened) return custom_error("浏览环境没能打开，已停止打开网页：{}", opened.error().message());
    return {};
}

void Browser::show_new_page(TabId id, const std::string& window, const EmbedRect& rect) {
    const auto label = tab_page_label(id);
    needs_.pages.place(label, platform::PageRect{rect.x, rect.y, std::max(rect.w, smallest_page_side),
                                                 std::max(rect.h, smallest_page_side)});
    {
        std::lock_guard lock(focus_mutex_);
        auto& memory = window_focus_memory_[window];
        memory.focused_tab = id;
        memory.restore_tab.reset();
    }
    needs_.pages.focus(label);
}

namespace {

/// The exit as the page's own site sees it, where the site answers a CDN's trace; its failures say nothing the
/// generic probe doesn't, so they are not told.
std::optional<browser_proxy::ExitLocation> probe_site_trace(const net::HttpClient& http, std::string_view host,
                                                            const net::Url& proxy) {
    if (host.ends_with('.')) host.remove_suffix(1);
    if (!is_probeable_host(host)) return std::nullopt;
    auto answer = http.send({.url = fmt::format("https://{}/cdn-cgi/trace", host),
                             .timeout = exit_probe_timeout,
                             .proxy = net::ProxyChoice::through(proxy)});
    if (!answer || !answer->ok()) return std::nullopt;
    auto location = browser_proxy::parse_cdn_trace(to_utf8_lossy(answer->body), 0);
    if (!location || location->country.empty()) return std::nullopt;
    return location;
}

}  // namespace

/// The generic probe, given up on after `exit_probe_timeout`: none then.
std::optional<browser_proxy::ProbeOutcome> Browser::probe_exit_in_time(const net::Url& proxy) {
    std::stop_source stop;
    auto probe = std::async(std::launch::async, [this, &proxy, token = stop.get_token()] {
        return needs_.proxy.exits().probe_egress_location(proxy, token);
    });
    if (probe.wait_for(exit_probe_timeout) == std::future_status::ready) return probe.get();
    // The probe ends promptly once stopped; the page waits no longer for it.
    stop.request_stop();
    probe.wait();
    return std::nullopt;
}

bool Browser::exit_locale_fresh(const std::string& env) {
    const auto now = needs_.clock.uptime();
    std::lock_guard lock(exits_mutex_);
    const auto cached = exit_locale_cache_.find(env);
    if (cached == exit_locale_cache_.end()) return false;
    const auto lifetime = cached->second.country ? country_lifetime : no_country_lifetime;
    return now - cached->second.probed_at < lifetime;
}

Browser::ExitLocaleProbe Browser::probe_exit_locale(const std::string& env, uint16_t proxy_port,
                                                    const std::string& page_host) {
    ExitLocaleProbe found_locale;
    const auto proxy = net::Url::parse(fmt::format("http://127.0.0.1:{}", proxy_port));
    auto site = needs_.http && !page_host.empty() ? probe_site_trace(*needs_.http, page_host, *proxy) : std::nullopt;
    const auto outcome =
        site ? std::optional<browser_proxy::ProbeOutcome>(std::move(*site)) : probe_exit_in_time(*proxy);
    if (!outcome) {
        logger.warn("[fingerprint] 环境 {} 探测出口超时，语言 / 时区保持本机", env);
    } else if (const auto* failure = std::get_if<std::string>(&*outcome)) {
        logger.warn("[fingerprint] 环境 {} 探测出口失败，语言 / 时区保持本机: {}", env, *failure);
    } else if (const auto& found = std::get<browser_proxy::ExitLocation>(*outcome); !found.country.empty()) {
        found_locale.country = found.country;
        found_locale.time_zone = look_up_exit_time_zone(env, found.ip, *proxy);
    } else {
        logger.warn("[fingerprint] 环境 {} 的出口没有返回国家，语言 / 时区保持本机", env);
    }
    return found_locale;
}

void Browser::store_exit_locale(const std::string& env, const ExitLocaleProbe& probe) {
    std::lock_guard lock(exits_mutex_);
    exit_locale_cache_.insert_or_assign(env, ExitLocale{probe.country, needs_.clock.uptime()});
    exit_countries_.insert_or_assign(env, probe.country);
    exit_time_zones_.insert_or_assign(env, probe.time_zone);
}

void Browser::refresh_exit_locale(const std::string& env, uint16_t proxy_port, const std::string& page_host) {
    if (exit_locale_fresh(env)) return;
    store_exit_locale(env, probe_exit_locale(env, proxy_port, page_host));
}

void Browser::recheck_exit_time_zone(const std::string& env) {
    std::optional<platform::WebProfile> kept;
    {
        std::lock_guard lock(profiles_mutex_);
        if (!zone_follows_exit_.contains(env)) return;
        if (auto found = env_profiles_.find(env); found != env_profiles_.end()) kept = found->second;
    }
    // Within the found exit's lifetime the exit is taken as it was.
    if (!kept || !kept->proxy_port || exit_locale_fresh(env)) return;
    const auto first = probe_exit_locale(env, *kept->proxy_port, {});
    const auto first_zone = fingerprint_time_zone({}, first.time_zone, first.country);
    // An exit that gave no zone says nothing of a move.
    if (!first_zone || first_zone == kept->time_zone) return store_exit_locale(env, first);
    // A proxy that is changing its node answers now from one place, now from another: a move counts when it holds.
    const auto second = probe_exit_locale(env, *kept->proxy_port, {});
    if (fingerprint_time_zone({}, second.time_zone, second.country) != first_zone) {
        logger.warn("[fingerprint] 环境 {} 的出口时区两次探测不一致（代理可能正在切节点），先不改", env);
        return;
    }
    store_exit_locale(env, second);
    const auto zone = *first_zone;
    {
        // Of rechecks that saw the same move, one reopens.
        std::lock_guard lock(profiles_mutex_);
        auto found = env_profiles_.find(env);
        if (found == env_profiles_.end() || found->second.time_zone != kept->time_zone) return;
        found->second.time_zone = zone;
    }
    reopen_env_pages(env, zone);
}

void Browser::reopen_env_pages(const std::string& env, const std::string& zone) {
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
    close_tab_webviews(ids);
    needs_.pages.close_profile(env);
    size_t reopened = 0;
    for (const auto& [id, url] : pages) {
        if (auto opened = open_tab_webview(id, url); opened) {
            ++reopened;
        } else {
            logger.warn("[fingerprint] 环境 {} 的网页 {} 更新时区失败: {}", env, tab_page_label(id),
                        opened.error().message());
            // Asleep, the tab opens again when it is next shown.
            change_tab(id, [](TabInfo& tab) {
                tab.asleep = true;
                tab.loading = false;
            });
        }
    }
    layout_window();
    logger.info("[fingerprint] 环境 {} 的出口时区变为 {}，已更新 {}/{} 个网页", env, zone, reopened, pages.size());
}

std::optional<std::string> Browser::look_up_exit_time_zone(const std::string& env, const std::string& address,
                                                           const net::Url& proxy) {
    if (!needs_.http || !net::IpAddress::parse(address)) return std::nullopt;
    auto answer = needs_.http->send({.url = fmt::format("{}/{}/timezone", needs_.ip_info, address),
                                     .timeout = time_zone_timeout,
                                     .proxy = net::ProxyChoice::through(proxy)});
    auto name = answer && answer->ok() ? exit_time_zone_name(to_utf8_lossy(answer->body)) : std::nullopt;
    if (!name) logger.warn("[fingerprint] 环境 {} 没取到出口的城市级时区，退回国家默认时区", env);
    return name;
}

std::optional<std::string> Browser::exit_country(const std::string& env) {
    std::lock_guard lock(exits_mutex_);
    const auto found = exit_countries_.find(env);
    return found == exit_countries_.end() ? std::nullopt : found->second;
}

std::optional<std::string> Browser::exit_time_zone(const std::string& env) {
    std::lock_guard lock(exits_mutex_);
    const auto found = exit_time_zones_.find(env);
    return found == exit_time_zones_.end() ? std::nullopt : found->second;
}

void Browser::close_tab_webviews(const std::vector<TabId>& ids) {
    const auto popups = popups_of(ids);
    for (const auto& popup : popups) needs_.pages.perform_popup(popup, platform::WindowAction::Close);
    forget_popups(popups);
    for (auto id : ids) {
        const auto label = tab_page_label(id);
        {
            std::lock_guard making(page_making_mutex_);
            if (!needs_.pages.has_page(label)) continue;
            needs_.pages.close_page(label);
        }
        tabs_.close_page(id);
        tab_page_closed.emit(id);
    }
    page_features_->forget_pages(ids);
    // Every removal of tabs from the registry but a single close ends here: their objects go with them.
    tabs_.forget_missing();
}

}  // namespace tavik::browser
