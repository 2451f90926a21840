/*
 * Converts between a proxy switcher's rules and this program's ProxyRule records. An import is
 * first tried as an options backup, raw or base64; if it is none, AutoProxy lists are refused and
 * the rest is read line by line as conditions text. Either way one importer object fills a single
 * ParsedProxyRules and moves it out at the end, so it serves one run. Entries that can't be used
 * go to the skipped list with a reason instead of failing the import. A catch-all rule at the very
 * end becomes the default action, and the export writes its default in that same place.
 */
#include "browser_proxy/switcher_rules.h"

#include "base/encoding.h"
#include "base/text.h"
#include "browser_proxy/autoproxy_list.h"
#include "browser_proxy/rule_condition.h"

namespace tavik::browser_proxy {
namespace {

constexpr std::string_view conditions_header = "[SwitchyOmega Conditions]";
// Counted on the trimmed text before inner whitespace is removed. Shorter text is not tried as
// base64, while text starting with "{" is accepted at any length.
constexpr size_t shortest_encoded_backup = 24;
// Caps what a backup's skipped entry quotes, since that may be a whole JSON object. Skipped lines
// of a conditions text are kept in full.
constexpr size_t longest_skipped_text = 160;
constexpr std::string_view no_profile = "情景模式名为空";

// The letter case doesn't matter, so "Direct" counts too. The importers treat other non-empty
// profile names as the proxy, because a rule has just two actions.
bool is_direct(std::string_view profile) {
    return equals_ignoring_ascii_case(profile, "direct");
}

std::string action_name(ProxyAction action) {
    return action == ProxyAction::Proxy ? "proxy" : "direct";
}

/// A condition that matches everything: the last rule of a switcher's list, which stands for its default.
bool is_catch_all(std::string_view condition) {
    auto parts = split_condition(condition);
    auto kind = kind_of_keyword(parts.keyword);
    if (kind == ConditionKind::True) return true;
    // A wildcard made of nothing but stars counts, such as "**". "*.*" doesn't, because of its
    // dot.
    return kind == ConditionKind::HostWildcard && !parts.value.empty() &&
           parts.value.find_first_not_of('*') == std::string_view::npos;
}

/// The condition of an imported rule: a "false" keyword disables the rule that its value makes.
std::pair<std::string, bool> imported_condition(std::string_view condition) {
    auto parts = split_condition(condition);
    // A "false" keyword without a value holds no rule to disable, so it is passed on unchanged and
    // left to the condition parser.
    if (kind_of_keyword(parts.keyword) == ConditionKind::False && !parts.value.empty()) {
        return {std::string(parts.value), false};
    }
    return {std::string(condition), true};
}

void add_once(std::vector<std::string>& list, std::string_view item) {
    // Names stay in the order of their first appearance.
    if (std::ranges::find(list, item) == list.end()) list.emplace_back(item);
}

/// Takes a final catch-all rule away, as the default action.
std::optional<ProxyAction> take_default(std::vector<ProxyRule>& rules) {
    // Looks at the last rule alone: a catch-all further up stays an ordinary rule, and so does a
    // disabled one at the end, since it decides nothing.
    if (rules.empty() || !rules.back().enabled || !is_catch_all(rules.back().condition)) return std::nullopt;
    auto action = rules.back().action;
    rules.pop_back();
    return action;
}

// Tries the symbols as they stand, then once more with the URL-safe alphabet mapped to the
// standard one and the padding rebuilt.
std::optional<std::string> decode_base64_text(std::string_view symbols) {
    auto decoded = base64_decode(symbols);
    if (!decoded) {
        std::string standard(symbols);
        std::ranges::replace(standard, '-', '+');
        std::ranges::replace(standard, '_', '/');
        standard.resize(strip_end(standard, "=").size());
        // Fills up to a multiple of four: 22 symbols get two "=", 23 get one. The outer remainder
        // keeps 24 symbols from getting four more.
        standard.append((4 - standard.size() % 4) % 4, '=');
        decoded = base64_decode(standard);
    }
    if (!decoded || !is_utf8(*decoded)) return std::nullopt;
    return *decoded;
}

class TextImport {
public:
    // Keeps a view, so the caller's text must outlive the import.
    explicit TextImport(std::string_view text) : text_(without_byte_order_mark(text)) {}

    ParsedProxyRules run() {
        auto body = trim_start(text_);
        // Without the header the mode is guessed: " +" anywhere in the text means that lines name
        // their profile. With the header, plain mode holds until an "@with result" line. This must
        // be settled before the first line is read, because it changes what a line means.
        result_mode_ = !body.starts_with(conditions_header) && contains(text_, " +");
        auto lines = split_lines(text_);
        for (size_t i = 0; i < lines.size(); ++i) read_line(i + 1, trim(lines[i]));

        // Must come before the loop below: it supplies the action for the "!" rules, and it drops
        // the index of a rule it removes, which would otherwise point past the end.
        parsed_.default_action = take_default_rule();
        for (auto index : default_profile_rules_) {
            // For "!*.a.com" followed by "* +proxy" in result mode, rule 0 was stored as direct
            // and becomes proxy here. With no default found, such rules stay direct.
            parsed_.rules[index].action = parsed_.default_action.value_or(ProxyAction::Direct);
        }
        parsed_.source = "omega-text";
        return std::move(parsed_);
    }

private:
    void read_line(uint64_t number, std::string_view line) {
        // Blank lines, section headers and comments are not rules, so they are passed over without
        // a skipped entry.
        if (line.empty() || line.starts_with('[') || line.starts_with(';') || line.starts_with('#')) return;
        if (line.starts_with('@')) return read_directive(line.substr(1));

        std::string_view condition = line;
        // Stays empty for just one case, a "!" line in result mode, which means "use the default
        // profile". In plain mode "*.a.com" means proxy and "!*.a.com" means direct.
        std::optional<std::string_view> profile;
        if (line.starts_with('!')) {
            condition = trim(line.substr(1));
            if (!result_mode_) profile = "direct";
        } else if (!result_mode_) {
            profile = "proxy";
        } else {
            auto parts = split_once(line, " +");
            if (!parts) return skip(number, line, "缺少「 +情景模式」（如 +proxy / +direct）");
            condition = trim(parts->first);
            profile = trim(parts->second);
        }

        auto action = ProxyAction::Direct;
        if (profile) {
            // Reached by a line such as "*.a.com +", where nothing follows the plus sign.
            if (profile->empty()) return skip(number, line, std::string(no_profile));
            if (!is_direct(*profile)) {
                action = ProxyAction::Proxy;
                add_once(parsed_.proxy_profiles, *profile);
            }
        }
        auto [text, enabled] = imported_condition(condition);
        // Compiled just to check it; the rule keeps the text. A condition that doesn't compile
        // must not get into the rules, nor may its index be recorded below.
        if (auto compiled = parse_rule_condition(text); !compiled) return skip(number, line, compiled.error().text);
        // The size before the push is the index that the new rule gets.
        if (!profile) default_profile_rules_.push_back(parsed_.rules.size());
        // Taking the note also clears it, so an "@note" line marks one rule, the next that is
        // kept.
        parsed_.rules.push_back({std::move(text), action, enabled, std::exchange(note_, std::nullopt)});
    }

    // Directives other than "with" and "note" have no effect. The mode switch counts from the next
    // line on, and a "@note" without text clears a waiting note.
    void read_directive(std::string_view directive) {
        auto name = ascii_lower(directive.substr(0, directive.find(' ')));
        // A directive without a space gives npos, which substr would answer with an exception;
        // capped at the size it gives an empty argument.
        auto argument = trim(directive.substr(std::min(directive.find(' '), directive.size())));
        if (name == "with" && is_one_of(ascii_lower(argument), {"result", "results"})) result_mode_ = true;
        if (name == "note") note_ = argument.empty() ? std::nullopt : std::optional<std::string>(argument);
    }

    void skip(uint64_t number, std::string_view line, std::string reason) {
        parsed_.skipped.push_back({number, std::string(line), std::move(reason)});
    }

    std::optional<ProxyAction> take_default_rule() {
        if (parsed_.rules.empty()) return std::nullopt;
        // Has to be worked out before take_default removes the rule, since it compares with the
        // current size. Indexes are recorded in rising order, so looking at the last one is
        // enough.
        bool from_default_profile =
            !default_profile_rules_.empty() && default_profile_rules_.back() == parsed_.rules.size() - 1;
        auto action = take_default(parsed_.rules);
        if (!action) return std::nullopt;
        // A final "!*" in result mode points at the default itself and so names no action. It
        // counts as direct, and its index goes along with the removed rule.
        if (from_default_profile) {
            default_profile_rules_.pop_back();
            return ProxyAction::Direct;
        }
        return action;
    }

    // Not owned.
    std::string_view text_;
    bool result_mode_ = false;
    std::optional<std::string> note_;
    std::vector<size_t> default_profile_rules_;  ///< The "!" lines of result mode, which take the default.
    ParsedProxyRules parsed_;
};

class BackupImport {
public:
    // The profiles collected later point into this JSON, so it must stay alive and unchanged until
    // run returns.
    explicit BackupImport(const Json& backup) : backup_(backup) {}

    Result<ParsedProxyRules> run() {
        // A backup without a version is read with no warning, and another version is still read,
        // with one.
        if (auto version = uint_at(backup_, "schemaVersion"); version && *version != 2) {
            warn(fmt::format("备份的格式版本是 {}，这里按版本 2 读取，个别内容可能对不上", *version));
        }
        // Has to come first: choosing the switch profile and resolving names both search this
        // list, and they hold pointers into it, so it must not grow afterwards.
        collect_profiles();
        const Json* chosen = TRY(choose_switch_profile());
        const auto& rules = elements(member(*chosen, "rules"));
        for (size_t i = 0; i < rules.size(); ++i) convert_rule(i + 1, rules[i]);
        parsed_.default_action = take_default(parsed_.rules);
        // A final catch-all rule already decides what the other rules leave over, so the profile's
        // own default is consulted only when there is none. Only then can a rule list be proposed
        // as a subscription.
        if (!parsed_.default_action) parsed_.default_action = default_of(*chosen);
        parsed_.source = "omega-backup";
        return std::move(parsed_);
    }

private:
    struct Profile {
        std::string name;
        std::string type;
        const Json* json;
    };

    void collect_profiles() {
        for (const auto& [key, value] : backup_.items()) {
            // Profiles sit at the top level under keys with a leading "+", beside plain settings
            // such as "schemaVersion". A profile without a name takes its key's: "+auto" becomes
            // "auto".
            if (!key.starts_with('+') || !value.is_object()) continue;
            profiles_.push_back({string_at(value, "name").value_or(key.substr(1)),
                                 string_at(value, "profileType").value_or(""), &value});
        }
    }

    static bool is_switch(const Profile& profile) {
        return is_one_of(profile.type, {"SwitchProfile", "VirtualProfile"});
    }
    static bool is_rule_list(const Profile& profile) {
        return is_one_of(profile.type, {"RuleListProfile", "SwitchyRuleListProfile", "AutoProxyRuleListProfile"});
    }

    // Null for a name that the backup doesn't define, as "direct" may well be. The pointer refers
    // to an element of profiles_.
    const Profile* find(std::string_view name) const {
        auto found = std::ranges::find(profiles_, name, &Profile::name);
        return found == profiles_.end() ? nullptr : &*found;
    }

    Result<const Json*> choose_switch_profile() {
        std::vector<const Profile*> switches;
        for (const auto& profile : profiles_) {
            if (is_switch(profile)) switches.push_back(&profile);
        }
        if (switches.empty()) {
            return invalid_input.direct(
                "备份里没有「自动切换」类型的情景模式。请在 ZeroOmega "
                "里打开自动切换情景模式，用「导出规则列表」导出文本再粘贴");
        }
        // The first switch profile is used unless the start-up profile is itself a switch profile.
        // A start-up name of another type changes nothing.
        const Profile* chosen = switches.front();
        if (auto startup = string_at(backup_, "-startupProfileName")) {
            for (const auto* profile : switches) {
                if (profile->name == *startup) chosen = profile;
            }
        }
        // One rule list can be imported at a time, so the profiles left out are named to the user.
        if (switches.size() > 1) {
            std::vector<std::string> others;
            for (const auto* profile : switches) {
                if (profile != chosen) others.push_back(profile->name);
            }
            warn(fmt::format("备份里有 {} 个自动切换情景模式，只导入了「{}」；其余（{}）没有导入", switches.size(),
                             chosen->name, join(others, "、")));
        }
        return chosen->json;
    }

    // The profile is resolved last because that also records profile names, an upstream and
    // warnings. An entry skipped before then leaves nothing but its skipped record.
    void convert_rule(uint64_t number, const Json& entry) {
        const auto& condition = member(entry, "condition");
        if (!condition.is_object()) return skip(number, dump_json(entry), "缺少 condition");
        auto type = string_at(condition, "conditionType");
        if (!type) return skip(number, dump_json(condition), "缺少 conditionType");
        auto converted = rule_text(*type, condition);
        if (!converted) return skip(number, dump_json(condition), converted.error());
        auto [text, enabled] = *converted;
        if (auto compiled = parse_rule_condition(text); !compiled) return skip(number, text, compiled.error().text);
        auto profile = string_at(entry, "profileName").value_or("");
        if (profile.empty()) return skip(number, dump_json(entry), std::string(no_profile));
        parsed_.rules.push_back({std::move(text), resolve(profile, true), enabled, std::nullopt});
    }

    /// The condition in the rule language, and whether the rule is enabled; or why it can't be.
    static tl::expected<std::pair<std::string, bool>, std::string> rule_text(const std::string& type,
                                                                             const Json& condition) {
        auto pattern = string_at(condition, "pattern").value_or("");
        // Builds the conditions that are a pair of numbers: a minValue of 1 and a maxValue of 3
        // give "HostLevels: 1~3". The test is for a missing bound, so a startHour of 0 is fine.
        auto range = [&](std::string_view keyword, const char* first,
                         const char* second) -> tl::expected<std::pair<std::string, bool>, std::string> {
            auto low = uint_at(condition, first);
            auto high = uint_at(condition, second);
            if (!low || !high) return tl::unexpected(fmt::format("缺少 {} / {}", first, second));
            return std::pair{fmt::format("{}: {}~{}", keyword, *low, *high), true};
        };
        if (type == "HostWildcardCondition") {
            if (pattern.empty()) return tl::unexpected<std::string>("条件为空");
            // A bare pattern with a colon or a space could be misread as a keyword and its value,
            // so the keyword is written out. "*.example.com" stays bare.
            if (contains(pattern, ' ') || contains(pattern, ':')) return std::pair{"HostWildcard: " + pattern, true};
            return std::pair{pattern, true};
        }
        // For these types the keyword is the type's name without "Condition", so
        // "UrlRegexCondition" becomes "UrlRegex: " and the pattern.
        for (std::string_view kind : {"HostRegex", "UrlWildcard", "UrlRegex", "Keyword", "Bypass"}) {
            if (type != fmt::format("{}Condition", kind)) continue;
            if (pattern.empty()) return tl::unexpected<std::string>("条件为空");
            return std::pair{fmt::format("{}: {}", kind, pattern), true};
        }
        if (type == "IpCondition") {
            auto ip = string_at(condition, "ip").value_or("");
            if (ip.empty()) return tl::unexpected<std::string>("缺少 ip");
            auto prefix = uint_at(condition, "prefixLength");
            if (!prefix) return tl::unexpected<std::string>("缺少 prefixLength");
            return std::pair{fmt::format("Ip: {}/{}", ip, *prefix), true};
        }
        if (type == "HostLevelsCondition") return range("HostLevels", "minValue", "maxValue");
        if (type == "WeekdayCondition") return range("Weekday", "startDay", "endDay");
        if (type == "TimeCondition") return range("Time", "startHour", "endHour");
        if (type == "TrueCondition") return std::pair{std::string("True:"), true};
        // The pattern holds the condition of a switched-off rule. It comes back as a disabled
        // rule, as a "false" keyword does in conditions text.
        if (type == "FalseCondition") {
            if (pattern.empty()) return tl::unexpected<std::string>("永远不匹配的空条件");
            return std::pair{pattern, false};
        }
        return tl::unexpected(fmt::format("不认识的条件类型「{}」", type));
    }

    ProxyAction default_of(const Json& chosen) {
        auto name = string_at(chosen, "defaultProfileName").value_or("direct");
        const auto* profile = find(name);
        // A default that is a rule list is split in two: the list is proposed as a subscription
        // and the list's own default becomes the default action. With matchProfileName "work" and
        // defaultProfileName "direct", the draft says proxy and the default is direct.
        if (!profile || !is_rule_list(*profile)) return resolve(name, false);
        propose_subscription(*profile);
        return resolve(string_at(*profile->json, "defaultProfileName").value_or("direct"), false);
    }

    void propose_subscription(const Profile& list) {
        // When no format is stored, the profile type tells it.
        auto format =
            string_at(*list.json, "format").value_or(list.type == "AutoProxyRuleListProfile" ? "AutoProxy" : "Switchy");
        if (!equals_ignoring_ascii_case(format, "AutoProxy")) {
            return warn(
                fmt::format("规则列表「{}」是 Switchy 格式，订阅暂只支持 AutoProxy / GFWList，没有导入", list.name));
        }
        auto url = std::string(trim(string_at(*list.json, "sourceUrl").value_or("")));
        // A list without a web address can't be refreshed, so it ends in a warning. The caller
        // still uses the list's default profile.
        if (!url.starts_with("http://") && !url.starts_with("https://")) {
            return warn(fmt::format("规则列表「{}」没有订阅网址（内容是手工粘贴的），没有导入", list.name));
        }
        auto action = resolve(string_at(*list.json, "matchProfileName").value_or("direct"), false);
        if (std::ranges::find(parsed_.subscriptions, url, &SubscriptionDraft::url) == parsed_.subscriptions.end()) {
            parsed_.subscriptions.push_back({list.name, url, action});
        }
    }

    // Reduces a profile name to one of the two actions and, on the way, notes the profile, an
    // upstream address and warnings in parsed_. A name that the backup doesn't define counts as
    // the proxy.
    ProxyAction resolve(const std::string& name, bool from_rule) {
        if (is_direct(name)) return ProxyAction::Direct;
        add_once(parsed_.proxy_profiles, name);
        const auto* profile = find(name);
        if (!profile) return ProxyAction::Proxy;
        if (profile->type == "FixedProfile") {
            // Rules are converted in order and before the default, so the upstream comes from the
            // first fixed profile met that yields a usable address.
            if (!parsed_.upstream) take_upstream(*profile);
            return ProxyAction::Proxy;
        }
        std::string_view kind = is_switch(*profile)             ? "另一个自动切换情景模式"
                                : is_rule_list(*profile)        ? "规则列表"
                                : profile->type == "PacProfile" ? "PAC 脚本"
                                                                : "";
        // A rule list used as a default gets no warning here, because default_of handles it. As a
        // rule's target it does; switch and PAC profiles warn in both places.
        bool warns = !kind.empty() && (from_rule || is_switch(*profile) || profile->type == "PacProfile");
        if (warns) {
            auto warning = fmt::format("「{}」是{}，这里没有对应概念，按「走代理」处理，请自行确认", name, kind);
            // Many rules may name the same profile, so an identical warning is added once.
            if (std::ranges::find(parsed_.warnings, warning) == parsed_.warnings.end()) warn(std::move(warning));
        }
        return ProxyAction::Proxy;
    }

    // The first of the three fields that holds an object decides. If its address can't be used,
    // that is a warning and the later fields are not tried.
    void take_upstream(const Profile& profile) {
        for (const char* field : {"fallbackProxy", "proxyForHttps", "proxyForHttp"}) {
            const auto& proxy = member(*profile.json, field);
            if (!proxy.is_object()) continue;
            auto address = upstream_of(*profile.json, field, proxy);
            if (address) {
                parsed_.upstream = *address;
            } else {
                warn(fmt::format("情景模式「{}」的代理服务器没能导入：{}", profile.name, address.error()));
            }
            return;
        }
    }

    static tl::expected<std::string, std::string> upstream_of(const Json& profile, const char* field,
                                                              const Json& proxy) {
        constexpr uint64_t highest_port = 65'535;
        auto scheme = string_at(proxy, "scheme").value_or("http");
        if (scheme != "http" && scheme != "socks5") {
            return tl::unexpected(fmt::format("代理类型 {} 暂不支持（只支持 HTTP / SOCKS5）", scheme));
        }
        auto host = std::string(trim(string_at(proxy, "host").value_or("")));
        if (host.empty()) return tl::unexpected<std::string>("没有填主机");
        auto port = uint_at(proxy, "port");
        if (!port || *port < 1 || *port > highest_port) return tl::unexpected<std::string>("没有填有效的端口");
        if (contains(host, ':') && !host.starts_with('[')) host = "[" + host + "]";
        auto bare = fmt::format("{}://{}:{}", scheme, host, *port);
        auto parsed = net::Url::parse(bare);
        if (!parsed) return tl::unexpected(fmt::format("地址无效：{}", parsed.error().text));

        const auto& auth = member(profile, "auth");
        // A login stored for this very field goes before the one for "all".
        const auto& login = member(auth, field).is_object() ? member(auth, field) : member(auth, "all");
        auto user = string_at(login, "username").value_or("");
        auto password = string_at(login, "password").value_or("");
        // A login is added only when both parts are there; otherwise the address stays without
        // one.
        if (!user.empty() && !password.empty()) {
            // Encoding keeps characters of the login from being read as separators: the password
            // "a@b" is written "a%40b".
            auto with_login =
                fmt::format("{}://{}:{}@{}:{}", scheme, percent_encode(user), percent_encode(password), host, *port);
            parsed = net::Url::parse(with_login);
            if (!parsed) return tl::unexpected(fmt::format("地址无效：{}", parsed.error().text));
        }
        auto text = parsed->href();
        if (text.ends_with('/')) text.pop_back();
        return text;
    }

    void skip(uint64_t number, std::string_view text, std::string reason) {
        parsed_.skipped.push_back({number, std::string(first_chars(text, longest_skipped_text)), std::move(reason)});
    }

    void warn(std::string warning) { parsed_.warnings.push_back(std::move(warning)); }

    const Json& backup_;
    std::vector<Profile> profiles_;
    ParsedProxyRules parsed_;
};

Result<ParsedProxyRules> parse_backup(const std::string& text) {
    auto backup = parse_json(text);
    if (!backup) return invalid_input.direct("备份文件不是有效的 JSON：{}", backup.error().text);
    if (!backup->is_object()) return invalid_input.direct("备份文件的顶层应该是一个 JSON 对象");
    // The importer refers to the local JSON, which lives until run has returned; the result holds
    // copies.
    return BackupImport(*backup).run();
}

}  // namespace

std::optional<std::string> decode_omega_backup_text(std::string_view text) {
    auto trimmed = trim(without_byte_order_mark(text));
    // Text that starts with "{" counts as a backup even if it is broken, so the user gets the JSON
    // error and not a list of skipped lines.
    if (trimmed.starts_with('{')) return std::string(trimmed);
    if (trimmed.size() < shortest_encoded_backup) return std::nullopt;
    std::string symbols;
    // Whitespace is dropped so that base64 wrapped over several lines still decodes. Any other
    // symbol outside the two alphabets, such as "*" or ".", shows that this is no encoded backup.
    for (char c : trimmed) {
        if (is_one_of(c, std::string_view(" \t\r\n\f\v"))) continue;
        if (!is_ascii_alnum(c) && !is_one_of(c, std::string_view("+/=-_"))) return std::nullopt;
        symbols += c;
    }
    auto decoded = decode_base64_text(symbols);
    if (!decoded) return std::nullopt;
    auto json = trim(without_byte_order_mark(*decoded));
    // Decodable text that isn't a JSON object is left for the caller to judge.
    if (!json.starts_with('{')) return std::nullopt;
    return std::string(json);
}

Result<ParsedProxyRules> parse_switcher_rules(std::string_view text) {
    if (auto backup = decode_omega_backup_text(text)) return parse_backup(*backup);
    auto body = trim_start(without_byte_order_mark(text));
    // Without this check TextImport would pass over the "[" line and try the list's own syntax as
    // conditions, line by line.
    if (body.starts_with("[AutoProxy") || body.starts_with("W0F1dG9Qcm94")) {
        return invalid_input.direct(
            "这是 AutoProxy / GFWList 格式：几千条规则不适合一次性导入成可编辑的规则，请到「订阅」页添加它的网址");
    }
    return TextImport(text).run();
}

std::string export_switcher_rules(const BrowserProxySettings& settings) {
    // The header makes the importer start in plain mode, so the directive is needed for the "
    // +proxy" endings to be understood.
    std::string text = fmt::format("{}\n@with result\n\n", conditions_header);
    for (const auto& rule : settings.rules) {
        if (const auto note = std::string(trim(rule.note.value_or(""))); !note.empty())
            text += fmt::format("@note {}\n", note);
        auto condition = trim(rule.condition);
        // The importer takes a line that starts with one of these as a default rule, comment,
        // directive or section. The ": " prefix keeps the condition from standing first.
        bool looks_special = !condition.empty() && is_one_of(condition.front(), std::string_view("!#;@["));
        // A disabled rule for "*.a.com" with the action direct is written "Disabled: *.a.com
        // +direct".
        text += fmt::format("{}{}{} +{}\n", rule.enabled ? "" : "Disabled: ", looks_special ? ": " : "", condition,
                            action_name(rule.action));
    }
    // Written last because the importer takes just the final catch-all as the default. A user's
    // own catch-all rule before it therefore stays a rule.
    text += fmt::format("\n* +{}\n", action_name(settings.default_action));
    return text;
}

}  // namespace tavik::browser_proxy
