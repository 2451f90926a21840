#pragma once

#include "browser_proxy/records.h"
#include "browser_proxy/rule_condition.h"
#include "net/url.h"
#include "store/settings.h"

namespace tavik::browser_proxy {

inline constexpr std::string_view settings_key = "browser_proxy.settings";

struct CompiledRule {
    std::string condition;  ///< Trimmed; what a decision reports as the rule that matched.
    RuleCondition compiled;
    ProxyAction action = ProxyAction::Direct;
};

/// The settings as routing uses them, replaced whole.
struct CompiledProxySettings {
    BrowserProxySettings record;      ///< As loaded or saved, disabled and broken rules included.
    std::vector<CompiledRule> rules;  ///< The enabled rules that compiled, in order.
    std::optional<net::Url> upstream;
};

/// For start-up: an invalid upstream counts as none and a broken rule is left out, each with a warning.
CompiledProxySettings compile_proxy_settings(const BrowserProxySettings& settings);
/// For a save: trims the texts, and refuses an invalid upstream or any rule that doesn't compile, enabled or not.
Result<CompiledProxySettings> prepare_proxy_settings(BrowserProxySettings settings);

/// The settings as stored in `app_config`.
class ProxySettingsStore {
public:
    explicit ProxySettingsStore(store::Settings& settings) : settings_(settings) {}

    /// The defaults when nothing is stored, or what is stored can't be read or decoded; the last two warn.
    BrowserProxySettings load() const;
    Status save(const BrowserProxySettings& settings);

private:
    store::Settings& settings_;
};

}  // namespace tavik::browser_proxy
