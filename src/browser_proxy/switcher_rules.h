#pragma once

#include "browser_proxy/records.h"

namespace tavik::browser_proxy {

struct SkippedRuleLine {
    uint64_t line = 0;  ///< From 1: the line of a text, or the entry of a backup's rule list.
    std::string text;
    std::string reason;
};
TAVIK_RECORD(SkippedRuleLine, line, text, reason)

struct SubscriptionDraft {
    std::string name;
    std::string url;
    ProxyAction action = ProxyAction::Proxy;
};
TAVIK_RECORD(SubscriptionDraft, name, url, action)

/// Rules brought from a proxy switcher, for the person to review before saving any of them.
struct ParsedProxyRules {
    std::vector<ProxyRule> rules;
    std::optional<ProxyAction> default_action;
    std::vector<SkippedRuleLine> skipped;
    std::vector<std::string> proxy_profiles;  ///< The switcher's profiles that became the action "proxy".
    std::optional<std::string> upstream;
    std::vector<SubscriptionDraft> subscriptions;
    std::vector<std::string> warnings;
    std::string source;  ///< "omega-text" or "omega-backup".
};
TAVIK_RECORD(ParsedProxyRules, rules, default_action, skipped, proxy_profiles, upstream, subscriptions, warnings,
             source)

/// The JSON text of an options backup, which may be base64, or nothing when the text is no backup.
std::optional<std::string> decode_omega_backup_text(std::string_view text);

/// Reads a conditions text or an options backup. Changes nothing; a failure is an invalid-input error.
Result<ParsedProxyRules> parse_switcher_rules(std::string_view text);

/// The user rules as a conditions text, which reads back to the same rules.
std::string export_switcher_rules(const BrowserProxySettings& settings);

}  // namespace tavik::browser_proxy
