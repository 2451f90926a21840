#include <future>
#include <ranges>

#include "base/log.h"
#include "base/text.h"
#include "browser/environments.h"
#include "net/ip_address.h"
#include "net/url.h"

// What each environment's exit shows of its place, found through the environment's own listener.
namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};
/// A found exit is trusted for ten minutes, a failed look for half a minute.
constexpr Duration country_lifetime = 600s;
constexpr Duration no_country_lifetime = 30s;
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
std::optional<browser_proxy::ProbeOutcome> Environments::probe_exit_in_time(const net::Url& proxy) {
    std::stop_source stop;
    auto probe = std::async(std::launch::async, [this, &proxy, token = stop.get_token()] {
        return proxy_.exits().probe_egress_location(proxy, token);
    });
    if (probe.wait_for(exit_probe_timeout) == std::future_status::ready) return probe.get();
    // The probe ends promptly once stopped; the page waits no longer for it.
    stop.request_stop();
    probe.wait();
    return std::nullopt;
}

bool Environments::exit_locale_fresh(const std::string& env) {
    const auto now = clock_.uptime();
    std::lock_guard lock(exits_mutex_);
    const auto cached = exit_locale_cache_.find(env);
    if (cached == exit_locale_cache_.end()) return false;
    const auto lifetime = cached->second.country ? country_lifetime : no_country_lifetime;
    return now - cached->second.probed_at < lifetime;
}

Environments::ExitLocaleProbe Environments::probe_exit_locale(const std::string& env, uint16_t proxy_port,
                                                              const std::string& page_host) {
    ExitLocaleProbe found_locale;
    const auto proxy = net::Url::parse(fmt::format("http://127.0.0.1:{}", proxy_port));
    auto site = http_ && !page_host.empty() ? probe_site_trace(*http_, page_host, *proxy) : std::nullopt;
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

void Environments::store_exit_locale(const std::string& env, const ExitLocaleProbe& probe) {
    std::lock_guard lock(exits_mutex_);
    exit_locale_cache_.insert_or_assign(env, ExitLocale{probe.country, clock_.uptime()});
    exit_countries_.insert_or_assign(env, probe.country);
    exit_time_zones_.insert_or_assign(env, probe.time_zone);
}

void Environments::refresh_exit_locale(const std::string& env, uint16_t proxy_port, const std::string& page_host) {
    if (exit_locale_fresh(env)) return;
    store_exit_locale(env, probe_exit_locale(env, proxy_port, page_host));
}

void Environments::recheck_exit_time_zone(const std::string& env) {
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
    exit_time_zone_moved.emit(env, zone);
}

std::optional<std::string> Environments::look_up_exit_time_zone(const std::string& env, const std::string& address,
                                                                const net::Url& proxy) {
    if (!http_ || !net::IpAddress::parse(address)) return std::nullopt;
    auto answer = http_->send({.url = fmt::format("{}/{}/timezone", ip_info_, address),
                               .timeout = time_zone_timeout,
                               .proxy = net::ProxyChoice::through(proxy)});
    auto name = answer && answer->ok() ? exit_time_zone_name(to_utf8_lossy(answer->body)) : std::nullopt;
    if (!name) logger.warn("[fingerprint] 环境 {} 没取到出口的城市级时区，退回国家默认时区", env);
    return name;
}

std::optional<std::string> Environments::exit_country(const std::string& env) {
    std::lock_guard lock(exits_mutex_);
    const auto found = exit_countries_.find(env);
    return found == exit_countries_.end() ? std::nullopt : found->second;
}

std::optional<std::string> Environments::exit_time_zone(const std::string& env) {
    std::lock_guard lock(exits_mutex_);
    const auto found = exit_time_zones_.find(env);
    return found == exit_time_zones_.end() ? std::nullopt : found->second;
}

}  // namespace tavik::browser
