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

}  // namespace tavik::browser_proxy
