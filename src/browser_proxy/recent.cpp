#include "browser_proxy/recent.h"

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace tavik::browser_proxy {
namespace {

constexpr size_t max_recent_hosts = 300;
constexpr size_t max_failed_sites = 100;
constexpr size_t max_error_chars = 200;
constexpr int64_t failure_run_seconds = 600;
constexpr int64_t failure_shown_seconds = 1'800;
constexpr uint16_t https_port = 443;

uint32_t counted(uint32_t count) {
    return count == std::numeric_limits<uint32_t>::max() ? count : count + 1;
}

template <class Map, class Time>
void evict_oldest(Map& map, Time time_of) {
    auto oldest = std::ranges::min_element(map, {}, [&](const auto& item) { return time_of(item.second); });
    if (oldest != map.end()) map.erase(oldest);
}

}  // namespace

ConnectionFailure failure_of(RouteKind kind, const net::StreamError& error) {
    using Kind = net::StreamError::Kind;
    auto text = std::string(first_chars(error.text, max_error_chars));
    if (kind == RouteKind::Blocked) return {"blocked", std::move(text)};
    // A fallback that failed too failed directly; only the proxy's own refusal is the exit's.
    const bool through_exit =
        kind == RouteKind::Upstream || (kind == RouteKind::UpstreamOrDirect && error.kind == Kind::Proxy);
    if (through_exit) return {error.kind == Kind::Timeout ? "exit_timed_out" : "exit_refused", std::move(text)};
    switch (error.kind) {
        case Kind::Resolve:
            return {"no_host", std::move(text)};
        case Kind::Timeout:
            return {"timed_out", std::move(text)};
        case Kind::Connect:
            // The text ends with the system's words for the last address's failure.
            if (error.text.ends_with(std::strerror(ECONNREFUSED))) return {"refused", std::move(text)};
            break;
        default:
            break;
    }
    return {"unreachable", std::move(text)};
}

RecentTable::RouteClass RecentTable::class_of(RouteKind kind, ConnectionOutcome outcome) {
    if (outcome == ConnectionOutcome::FellBack) return RouteClass::Direct;
    switch (kind) {
        case RouteKind::Direct:
            return RouteClass::Direct;
        case RouteKind::Upstream:
        case RouteKind::UpstreamOrDirect:
            return RouteClass::Proxy;
        case RouteKind::Blocked:
            break;
    }
    return RouteClass::Blocked;
}

void RecentTable::record(const std::string& host, RouteKind kind, ConnectionOutcome outcome,
                         std::optional<ConnectionFailure> failure) {
    if (outcome != ConnectionOutcome::Failed) failure.reset();
    const auto now = clock_.unix_seconds();
    const auto route = class_of(kind, outcome);
    const std::lock_guard lock(mutex_);
    if (auto found = entries_.find(host); found != entries_.end()) {
        auto& entry = found->second;
        const bool fell_back = outcome == ConnectionOutcome::FellBack;
        const bool had_fallen_back = entry.outcome == ConnectionOutcome::FellBack;
        if (entry.route != route || fell_back != had_fallen_back) entry.mixed = true;
        entry.outcome = outcome;
        entry.route = route;
        entry.count = counted(entry.count);
        entry.last_at = now;
        entry.failure = std::move(failure);
        return;
    }
    if (entries_.size() >= max_recent_hosts) evict_oldest(entries_, [](const Entry& entry) { return entry.last_at; });
    entries_.emplace(host, Entry{now, 1, outcome, route, false, std::move(failure)});
}

std::optional<ConnectionFailure> RecentTable::latest_failure(const std::string& host) const {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(host);
    if (found == entries_.end() || found->second.outcome != ConnectionOutcome::Failed) return std::nullopt;
    // A failure recorded without its words is still one.
    return found->second.failure.value_or(ConnectionFailure{"unreachable", ""});
}

std::vector<RecentConnection> RecentTable::list() const {
    constexpr std::string_view route_names[] = {"direct", "proxy", "blocked"};
    std::vector<RecentConnection> list;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [host, entry] : entries_) {
            list.push_back({.host = host,
                            .site = request_site_key(host),
                            .route = std::string(route_names[static_cast<size_t>(entry.route)]),
                            .fell_back = entry.outcome == ConnectionOutcome::FellBack,
                            .failed = entry.outcome == ConnectionOutcome::Failed,
                            .mixed = entry.mixed,
                            .count = entry.count,
                            .last_at = entry.last_at});
        }
    }
    std::ranges::sort(list, [](const RecentConnection& a, const RecentConnection& b) {
        return std::tie(b.last_at, a.host) < std::tie(a.last_at, b.host);
    });
    return list;
}

void RecentTable::clear() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
}

void DirectFailures::record(RouteKind kind, const std::string& host, const std::optional<std::string>& error) {
    if (kind != RouteKind::Direct || is_local_host(host)) return;
    const auto site = request_site_key(host);
    const std::lock_guard lock(mutex_);
    if (!error) {
        entries_.erase(site);
        return;
    }
    const auto now = clock_.unix_seconds();
    auto text = std::string(first_chars(*error, max_error_chars));
    auto found = entries_.find(site);
    if (found != entries_.end() && now - found->second.last_at <= failure_run_seconds) {
        auto& entry = found->second;
        entry.count = counted(entry.count);
        entry.last_at = now;
        entry.host = host;
        entry.last_error = std::move(text);
        return;
    }
    if (found == entries_.end() && entries_.size() >= max_failed_sites) {
        evict_oldest(entries_, [](const DirectFailure& entry) { return entry.last_at; });
    }
    entries_.insert_or_assign(site, DirectFailure{site, host, 1, now, std::move(text)});
}

std::vector<DirectFailure> DirectFailures::list(ProxyRouter& router) const {
    const auto now = clock_.unix_seconds();
    std::vector<DirectFailure> list;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [site, entry] : entries_) {
            if (entry.count >= 2 && now - entry.last_at < failure_shown_seconds + 1) list.push_back(entry);
        }
    }
    std::ranges::sort(list, [](const DirectFailure& a, const DirectFailure& b) {
        return std::tie(b.last_at, a.site) < std::tie(a.last_at, b.site);
    });
    std::erase_if(list, [&](const DirectFailure& entry) {
        return is_local_host(entry.host) ||
               router.route_request(connect_target(entry.host, https_port)).kind != RouteKind::Direct;
    });
    return list;
}

void DirectFailures::dismiss(const std::string& site) {
    const std::lock_guard lock(mutex_);
    entries_.erase(site);
}

}  // namespace tavik::browser_proxy
