#pragma once

#include "base/record.h"

namespace tavik::browser_proxy {

enum class BrowserProxyMode { Direct, Rules, Global, System };
TAVIK_ENUM(BrowserProxyMode, "direct", "rules", "global", "system")

enum class ProxyAction { Direct, Proxy };
TAVIK_ENUM(ProxyAction, "direct", "proxy")

struct ProxyRule {
    std::string condition;
    ProxyAction action = ProxyAction::Direct;
    bool enabled = true;
    std::optional<std::string> note;

    bool operator==(const ProxyRule&) const = default;
};
TAVIK_RECORD(ProxyRule, condition, action, (enabled, defaulted), note)

/// The program-wide routing of the browsing environments that follow rules.
struct BrowserProxySettings {
    BrowserProxyMode mode = BrowserProxyMode::System;
    std::string server;  ///< The upstream as typed; see `parse_upstream`.
    ProxyAction default_action = ProxyAction::Direct;
    std::vector<ProxyRule> rules;

    bool operator==(const BrowserProxySettings&) const = default;
};
TAVIK_RECORD(BrowserProxySettings, mode, (server, defaulted), default_action, (rules, defaulted))

struct ProxySubscription {
    std::string id;
    std::string name;
    std::string url;
    ProxyAction action = ProxyAction::Proxy;
    bool enabled = true;
    bool auto_update = true;
    std::optional<int64_t> last_updated;
    std::optional<int64_t> last_attempt;
    std::optional<std::string> last_error;
    uint64_t rule_count = 0;
    uint64_t exception_count = 0;

    bool operator==(const ProxySubscription&) const = default;
};
TAVIK_RECORD(ProxySubscription, id, name, url, action, (enabled, defaulted), (auto_update, defaulted), last_updated,
             last_attempt, last_error, (rule_count, defaulted), (exception_count, defaulted))

struct SubscriptionInput {
    std::string name;
    std::string url;
    ProxyAction action = ProxyAction::Proxy;
    bool enabled = true;
    bool auto_update = true;
};
TAVIK_RECORD(SubscriptionInput, name, url, action, (enabled, defaulted), (auto_update, defaulted))

/// How a page's site is routed, and why.
struct SiteProxyStatus {
    std::string site;
    std::string host;
    BrowserProxyMode mode = BrowserProxyMode::System;
    ProxyAction action = ProxyAction::Direct;  ///< What the decision wanted.
    ProxyAction route = ProxyAction::Direct;   ///< Where the connection goes.
    std::string reason;
    std::optional<std::string> rule;
    std::optional<std::string> sub_name;
    std::optional<ProxyAction> temp;
    std::optional<ProxyAction> pinned;
    std::optional<std::string> upstream;  ///< Shown without its login.
};
TAVIK_RECORD(SiteProxyStatus, site, host, mode, action, route, reason, rule, sub_name, temp, pinned, upstream)

struct ProxyOverview {
    BrowserProxyMode mode = BrowserProxyMode::System;
    bool running = false;
    std::optional<std::string> upstream;
    std::string upstream_source;  ///< "custom", "system" or "none".
    uint64_t rule_count = 0;
    uint64_t sub_rule_count = 0;
};
TAVIK_RECORD(ProxyOverview, mode, running, upstream, upstream_source, rule_count, sub_rule_count)

}  // namespace tavik::browser_proxy
