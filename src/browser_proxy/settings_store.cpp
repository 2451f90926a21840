/*
 * Turns the settings record into the compiled form that routing uses, and moves the record to and
 * from a single key in the store. Loading is lenient, so that start-up gets usable settings, while
 * preparing a save is strict and stops at the first error. Both paths keep the full record beside
 * the compiled rules, so a rule that isn't in force can still be shown and edited.
 */
#include "browser_proxy/settings_store.h"

#include "base/log.h"
#include "base/text.h"
#include "browser_proxy/upstream.h"

namespace tavik::browser_proxy {
namespace {

constexpr Logger logger{"tavik_lib::services::browser_proxy"};

// Trims again because the start-up path passes rules as they were stored; only the save path has
// trimmed them before.
CompiledRule compiled_rule(const ProxyRule& rule, RuleCondition condition) {
    return {std::string(trim(rule.condition)), std::move(condition), rule.action};
}

}  // namespace

CompiledProxySettings compile_proxy_settings(const BrowserProxySettings& settings) {
    CompiledProxySettings compiled{.record = settings};
    if (auto upstream = parse_upstream(settings.server)) {
        compiled.upstream = *upstream;
    } else {
        logger.warn("[browser-proxy] 上游代理地址无效，改用系统代理: {}", upstream.error().text);
    }
    for (const auto& rule : settings.rules) {
        // Skipped before parsing, so a broken rule that is switched off gives no warning.
        if (!rule.enabled) continue;
        auto condition = parse_rule_condition(rule.condition);
        if (!condition) {
            logger.warn("[browser-proxy] 跳过无效规则「{}」: {}", rule.condition, condition.error().text);
            continue;
        }
        compiled.rules.push_back(compiled_rule(rule, std::move(*condition)));
    }
    return compiled;
}

Result<CompiledProxySettings> prepare_proxy_settings(BrowserProxySettings settings) {
    settings.server = std::string(trim(settings.server));
    for (auto& rule : settings.rules) {
        rule.condition = std::string(trim(rule.condition));
        rule.note = non_blank(rule.note ? std::optional<std::string_view>(trim(*rule.note)) : std::nullopt);
    }
    CompiledProxySettings compiled;
    compiled.upstream = TRY(parse_upstream(settings.server));
    // Counts by index because the message names the rule's place from 1: a fault in rules[0] is
    // reported as rule 1.
    for (size_t i = 0; i < settings.rules.size(); ++i) {
        const auto& rule = settings.rules[i];
        auto condition = parse_rule_condition(rule.condition);
        if (!condition) {
            return invalid_input.direct("第 {} 条规则「{}」：{}", i + 1, rule.condition, condition.error().text);
        }
        if (rule.enabled) compiled.rules.push_back(compiled_rule(rule, std::move(*condition)));
    }
    // Moved only after the loop, which reads the rules through references into settings.
    compiled.record = std::move(settings);
    return compiled;
}

BrowserProxySettings ProxySettingsStore::load() const {
    auto stored = settings_.get(settings_key);
    if (!stored) {
        logger.warn("[browser-proxy] 读取设置失败，使用默认设置: {}", stored.error());
        return {};
    }
    // The outer result tells a failed read and the inner optional an absent value, so a first run
    // gets the defaults without a warning.
    if (!*stored) return {};
    auto decoded = parse_record<BrowserProxySettings>(**stored);
    if (!decoded) {
        logger.warn("[browser-proxy] 设置解析失败，使用默认设置: {}", decoded.error());
        return {};
    }
    return *decoded;
}

Status ProxySettingsStore::save(const BrowserProxySettings& settings) {
    return settings_.set(settings_key, dump_record(settings));
}

}  // namespace tavik::browser_proxy
