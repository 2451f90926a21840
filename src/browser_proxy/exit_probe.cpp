#include "browser_proxy/exit_probe.h"

#include <future>

#include "base/text.h"

namespace tavik::browser_proxy {
namespace {

constexpr auto trace_timeout = 15s;
constexpr auto info_timeout = 8s;
constexpr auto location_lifetime = 600s;
constexpr auto failure_lifetime = 30s;
constexpr std::string_view direct_key = "direct";

constexpr std::array<std::string_view, 36> datacenter_networks = {
    "AS13335", "AS16509",  "AS14618", "AS15169", "AS396982", "AS8075",   "AS20473", "AS14061",  "AS63949",
    "AS16276", "AS24940",  "AS51167", "AS60781", "AS28753",  "AS45102",  "AS37963", "AS132203", "AS45090",
    "AS55990", "AS136907", "AS31898", "AS9009",  "AS60068",  "AS212238", "AS36352", "AS53667",  "AS8100",
    "AS35916", "AS62240",  "AS21859", "AS25820", "AS54600",  "AS40065",  "AS3223",  "AS49981",  "AS197540"};
constexpr std::array<std::string_view, 8> datacenter_words = {"hosting",   "cloud", "data center", "datacenter",
                                                              "dedicated", "vps",   "colocation",  "server"};

/// The value of the first line that starts with the key and "=".
std::string trace_value(std::string_view text, std::string_view key) {
    for (auto line : split_lines(text)) {
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            return std::string(trim(line.substr(key.size() + 1)));
        }
    }
    return {};
}

bool is_country_code(std::string_view code) {
    return code.size() == 2 && std::ranges::all_of(code, [](char c) { return c >= 'A' && c <= 'Z'; }) && code != "XX" &&
           code != "T1";
}

/// The answer's keys, or nothing when it is no object or names a key twice.
std::optional<std::map<std::string, std::string>> ip_info_fields(std::string_view answer) {
    // The bounded parser first, for its limit on nesting; the second pass only looks for a key given twice.
    if (!parse_json(answer)) return std::nullopt;
    bool repeated = false;
    std::set<std::string> seen;
    auto parsed = Json::parse(
        answer.begin(), answer.end(),
        [&](int depth, Json::parse_event_t event, Json& value) {
            if (event == Json::parse_event_t::key && depth == 1 && !seen.insert(value.get<std::string>()).second) {
                repeated = true;
            }
            return true;
        },
        false);
    if (repeated || !parsed.is_object()) return std::nullopt;
    std::map<std::string, std::string> fields;
    for (auto key : {"ip", "city", "region", "country", "org"}) {
        const auto& value = member(parsed, key);
        if (value.is_null()) {
            fields[key] = "";
        } else if (auto text = as_string(value)) {
            fields[key] = *text;
        } else {
            return std::nullopt;
        }
    }
    return fields;
}

bool is_network_number(std::string_view word) {
    return word.size() > 2 && word.starts_with("AS") &&
           std::ranges::all_of(word.substr(2), [](char c) { return is_ascii_digit(c); });
}

std::string probe_error_text(const net::HttpError& error) {
    switch (error.kind) {
        case net::HttpError::Kind::Timeout:
            return "探测超时：出口没有在 15 秒内响应";
        case net::HttpError::Kind::Connect:
            return "连不上出口：代理没有运行、地址 / 端口不对，或账号密码被拒绝";
        default:
            return fmt::format("探测失败：{}", error.text);
    }
}

net::ProxyChoice probe_route(const std::optional<net::Url>& proxy) {
    if (!proxy) return net::ProxyChoice::direct();
    if (proxy->scheme() != "socks5") return net::ProxyChoice::through(*proxy);
    auto resolving = net::Url::parse("socks5h" + proxy->href().substr(proxy->scheme().size()));
    return net::ProxyChoice::through(resolving.value_or(*proxy));
}

}  // namespace

std::optional<ExitLocation> parse_cdn_trace(std::string_view text, uint64_t latency_ms) {
    auto ip = trace_value(text, "ip");
    if (ip.empty()) return std::nullopt;
    auto country = trace_value(text, "loc");
    return ExitLocation{.ip = std::move(ip),
                        .country = is_country_code(country) ? std::move(country) : std::string(),
                        .latency_ms = latency_ms};
}

void add_ip_info(ExitLocation& location, std::string_view answer) {
    auto fields = ip_info_fields(answer);
    if (fields && (*fields)["ip"] == location.ip) {
        location.region = std::string(trim((*fields)["region"]));
        location.city = std::string(trim((*fields)["city"]));
        const auto& org = (*fields)["org"];
        auto space = org.find(' ');
        if (space != std::string::npos && is_network_number(std::string_view(org).substr(0, space))) {
            location.asn = org.substr(0, space);
            location.isp = std::string(trim(std::string_view(org).substr(space + 1)));
        } else {
            location.isp = std::string(trim(org));
        }
    }
    const auto operator_name = ascii_lower(location.isp);
    location.datacenter =
        (!location.asn.empty() && is_one_of(std::string_view(location.asn), datacenter_networks)) ||
        std::ranges::any_of(datacenter_words, [&](std::string_view word) { return contains(operator_name, word); });
}

ExitProbe::ExitProbe(ProxyRouter& router, const net::HttpClient& http, ProbeEndpoints endpoints, const Clock& clock)
    : router_(router), http_(http), endpoints_(std::move(endpoints)), clock_(clock) {}

ProbeOutcome ExitProbe::probe_egress_location(const std::optional<net::Url>& proxy, std::stop_token stop) const {
    auto route = probe_route(proxy);
    auto information = std::async(std::launch::async, [&]() -> std::optional<std::string> {
        auto answer = http_.send({.url = endpoints_.ip_info + "/json",
                                  .headers = {{"Accept", "application/json"}},
                                  .timeout = info_timeout,
                                  .stop = stop,
                                  .proxy = route});
        if (!answer || !answer->ok()) return std::nullopt;
        return std::move(answer->body);
    });
    const auto started = clock_.uptime();
    auto trace = http_.send(
        {.url = endpoints_.trace + "/cdn-cgi/trace", .timeout = trace_timeout, .stop = stop, .proxy = route});
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.uptime() - started);
    auto answer = information.get();
    if (!trace) return probe_error_text(trace.error());
    if (!trace->ok()) return fmt::format("探测服务返回 HTTP {}", trace->status);
    auto location = parse_cdn_trace(to_utf8_lossy(trace->body), static_cast<uint64_t>(latency.count()));
    if (!location) return std::string("探测服务返回了无法识别的内容（出口可能劫持了 HTTPS）");
    add_ip_info(*location, answer.value_or(""));
    return std::move(*location);
}

std::optional<ExitProbe::Cached> ExitProbe::cached(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    auto found = cache_.find(key);
    return found == cache_.end() ? std::nullopt : std::optional(found->second);
}

std::pair<ProbeOutcome, uint64_t> ExitProbe::cached_egress_location(const std::string& key,
                                                                    const std::optional<net::Url>& proxy, bool refresh,
                                                                    std::stop_token stop) {
    if (auto entry = cached(key); entry && !refresh) {
        auto age = clock_.uptime() - entry->taken_at;
        auto lifetime = std::holds_alternative<ExitLocation>(entry->outcome) ? Duration(location_lifetime)
                                                                             : Duration(failure_lifetime);
        if (age < lifetime) {
            return {entry->outcome,
                    static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count())};
        }
    }
    auto outcome = probe_egress_location(proxy, stop);
    const std::lock_guard lock(mutex_);
    cache_.insert_or_assign(key, Cached{clock_.uptime(), outcome});
    return {std::move(outcome), 0};
}

bool ExitProbe::follows_rules(const std::optional<std::string>& env_id) const {
    if (!env_id) return true;
    auto entry = router_.env_entry(*env_id);
    return entry && entry->kind == EnvRoutingEntry::Kind::Rules;
}

namespace {

EnvExitInfo exit_info(std::string via, ProbeOutcome outcome, uint64_t age) {
    EnvExitInfo info{.via = std::move(via), .age_secs = age};
    if (auto* location = std::get_if<ExitLocation>(&outcome)) {
        info.location = std::move(*location);
    } else {
        info.error = std::get<std::string>(std::move(outcome));
    }
    return info;
}

}  // namespace

Result<EnvExitInfo> ExitProbe::probe_exit(const std::optional<std::string>& env_id,
                                          const std::optional<std::string>& page, bool refresh, std::stop_token stop) {
    if (!page && follows_rules(env_id)) return EnvExitInfo{.via = "rules"};
    auto decision = TRY(router_.route_for_url(env_id, page.value_or(endpoints_.test_page)));
    switch (decision.kind) {
        case RouteKind::Direct: {
            auto [outcome, age] = cached_egress_location(std::string(direct_key), std::nullopt, refresh, stop);
            return exit_info("direct", std::move(outcome), age);
        }
        case RouteKind::Upstream:
        case RouteKind::UpstreamOrDirect: {
            auto [outcome, age] = cached_egress_location(decision.upstream->href(), decision.upstream, refresh, stop);
            if (decision.kind == RouteKind::UpstreamOrDirect && std::holds_alternative<std::string>(outcome)) {
                auto [direct, direct_age] =
                    cached_egress_location(std::string(direct_key), std::nullopt, refresh, stop);
                auto info = exit_info("direct", std::move(direct), direct_age);
                info.fell_back = true;
                return info;
            }
            auto info = exit_info("proxy", std::move(outcome), age);
            info.upstream = upstream_display_text(*decision.upstream);
            return info;
        }
        case RouteKind::Blocked:
            break;
    }
    return EnvExitInfo{.via = "blocked"};
}

std::vector<std::pair<std::string, EnvExitInfo>> ExitProbe::probe_env_exits(const std::vector<std::string>& ids) {
    std::vector<std::pair<std::string, EnvExitInfo>> exits;
    const auto now = clock_.uptime();
    auto from_cache = [&](const std::string& key, std::string via) -> std::optional<EnvExitInfo> {
        auto entry = cached(key);
        if (!entry) return std::nullopt;
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry->taken_at).count();
        return exit_info(std::move(via), entry->outcome, static_cast<uint64_t>(age));
    };
    for (const auto& id : ids) {
        std::optional<std::string> env_id;
        if (id != "default") env_id = id;
        if (follows_rules(env_id)) continue;
        auto decision = router_.route_for_url(env_id, endpoints_.test_page);
        if (!decision) continue;
        std::optional<EnvExitInfo> info;
        switch (decision->kind) {
            case RouteKind::Direct:
                info = from_cache(std::string(direct_key), "direct");
                break;
            case RouteKind::Upstream:
            case RouteKind::UpstreamOrDirect: {
                auto entry = cached(decision->upstream->href());
                if (decision->kind == RouteKind::UpstreamOrDirect && entry &&
                    std::holds_alternative<std::string>(entry->outcome)) {
                    info = from_cache(std::string(direct_key), "direct");
                    if (info) info->fell_back = true;
                    break;
                }
                info = from_cache(decision->upstream->href(), "proxy");
                if (info) info->upstream = upstream_display_text(*decision->upstream);
                break;
            }
            case RouteKind::Blocked:
                info = EnvExitInfo{.via = "blocked"};
                break;
        }
        if (info) exits.emplace_back(id, std::move(*info));
    }
    return exits;
}

}  // namespace tavik::browser_proxy
