#pragma once

#include <map>
#include <mutex>

#include "base/clock.h"
#include "base/record.h"
#include "browser_proxy/router.h"
#include "net/stream.h"

// What the local proxies have lately connected to, and the sites that keep failing when reached directly.
namespace tavik::browser_proxy {

enum class ConnectionOutcome { Succeeded, FellBack, Failed };

struct RecentConnection {
    std::string host;
    std::string site;
    std::string route;  ///< "direct", "proxy" or "blocked".
    bool fell_back = false;
    bool failed = false;
    bool mixed = false;
    uint32_t count = 0;
    int64_t last_at = 0;
};
TAVIK_RECORD(RecentConnection, host, site, route, fell_back, failed, mixed, count, last_at)

struct DirectFailure {
    std::string site;
    std::string host;
    uint32_t count = 0;
    int64_t last_at = 0;
    std::string last_error;
};
TAVIK_RECORD(DirectFailure, site, host, count, last_at, last_error)

/// Why a connection to a site could not be made, for the page that it left without an answer: `reason` is one of
/// "refused", "unreachable", "no_host", "timed_out" (reached directly), "exit_refused", "exit_timed_out" (through the
/// environment's upstream proxy) and "blocked"; `text` is the failure's own, cut.
struct ConnectionFailure {
    std::string reason;
    std::string text;
    bool operator==(const ConnectionFailure&) const = default;
};

/// What a person is told of a failed connection routed so.
ConnectionFailure failure_of(RouteKind kind, const net::StreamError& error);

/// The hosts one listener connected to, bounded so that a long run of browsing uses constant memory.
class RecentTable {
public:
    explicit RecentTable(const Clock& clock) : clock_(clock) {}

    /// `failure` goes with a failed outcome.
    void record(const std::string& host, RouteKind kind, ConnectionOutcome outcome,
                std::optional<ConnectionFailure> failure = std::nullopt);
    /// Why the latest connection to the host failed; none when it worked, or the host is not in the table.
    std::optional<ConnectionFailure> latest_failure(const std::string& host) const;
    /// Newest first, then by host.
    std::vector<RecentConnection> list() const;
    void clear();

private:
    enum class RouteClass { Direct, Proxy, Blocked };
    struct Entry {
        int64_t last_at = 0;
        uint32_t count = 0;
        ConnectionOutcome outcome = ConnectionOutcome::Succeeded;
        RouteClass route = RouteClass::Direct;
        bool mixed = false;
        std::optional<ConnectionFailure> failure;
    };

    static RouteClass class_of(RouteKind kind, ConnectionOutcome outcome);

    const Clock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

/// The sites that failed when the program-wide rules sent them directly; only the default listener feeds it.
class DirectFailures {
public:
    explicit DirectFailures(const Clock& clock) : clock_(clock) {}

    /// `error` is none for a connection that worked, which forgets the site.
    void record(RouteKind kind, const std::string& host, const std::optional<std::string>& error);
    /// Repeated failures of the last half hour, newest first, of the sites that `router` still sends directly.
    std::vector<DirectFailure> list(ProxyRouter& router) const;
    void dismiss(const std::string& site);

private:
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, DirectFailure> entries_;
};

}  // namespace tavik::browser_proxy
