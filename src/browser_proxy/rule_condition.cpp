/*
 * Parses the text of a routing rule into a typed condition and tests such conditions against a
 * request. `parse_rule_condition` splits off the keyword, looks up its kind and lets `parse_value`
 * build the condition, compiling wildcards and regular expressions to RE2 patterns on the way.
 * `condition_matches` then needs just the condition, the target and a moment, and reports no
 * errors, since bad input was refused while parsing. Hosts are compared as `normalize_host` leaves
 * them, without brackets and in lower case.
 */
#include "browser_proxy/rule_condition.h"

#include <re2/re2.h>

#include <ctime>
#include <unordered_map>

#include "base/text.h"

namespace tavik::browser_proxy {
namespace {

constexpr unsigned hours_per_day = 24;
constexpr unsigned days_per_week = 7;

// The words are in lower case and without a "condition" ending, the form `split_condition`
// produces. The table is built on the first call; its keys point at string literals and stay
// valid.
const std::unordered_map<std::string_view, ConditionKind>& keyword_kinds() {
    using enum ConditionKind;
    static const auto kinds = [] {
        std::unordered_map<std::string_view, ConditionKind> table;
        auto add = [&](ConditionKind kind, std::initializer_list<std::string_view> words) {
            for (auto word : words) table.emplace(word, kind);
        };
        add(HostWildcard, {"", "h", "w", "hw", "wild", "wildcard", "host", "hostw", "hwild", "hwildcard", "hostwild",
                           "hostwildcard"});
        add(HostRegex, {"r", "hr", "regex", "hostr", "hregex", "hostregex"});
        add(UrlWildcard, {"u", "uw", "url", "urlw", "uwild", "uwildcard", "urlwild", "urlwildcard"});
        add(UrlRegex, {"ur", "uregex", "urlr", "urlregex"});
        add(Keyword, {"k", "kw", "keyword"});
        add(Bypass, {"b", "bypass"});
        add(Ip, {"ip"});
        add(HostLevels,
            {"lv", "level", "levels", "hl", "hlv", "hlevel", "hlevels", "hostl", "hostlv", "hostlevel", "hostlevels"});
        add(Time, {"t", "time", "hour"});
        add(Weekday, {"wd", "week", "day", "weekday"});
        add(True, {"true"});
        add(False, {"false", "disabled"});
        return table;
    }();
    return kinds;
}

// RE2 reports a bad expression through `ok()` and doesn't throw. Its own logging is off because
// the error goes back to the caller. The pattern is shared and constant, so copies of a condition
// use one compiled object.
Result<Pattern> compile(const std::string& expression, bool case_sensitive) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_case_sensitive(case_sensitive);
    auto pattern = std::make_shared<const RE2>(expression, options);
    if (pattern->ok()) return pattern;
    std::string_view last_line;
    for (auto line : split_lines(pattern->error())) {
        if (!is_blank(line)) last_line = trim(line);
    }
    return invalid_input.direct("正则无效：{}", last_line);
}

// Finds the pattern anywhere in the text, so a match of the whole text needs anchors in the
// expression itself.
bool search(const Pattern& pattern, std::string_view text) {
    return RE2::PartialMatch(text, *pattern);
}

/// The pieces between `|`, empty ones left out.
std::vector<std::string_view> alternatives(std::string_view value) {
    std::vector<std::string_view> pieces;
    for (auto piece : split(value, "|")) {
        if (!piece.empty()) pieces.push_back(piece);
    }
    return pieces;
}

// ".example.com" and "*.example.com" match the domain and its subdomains, while "**.example.com"
// matches subdomains only. Other patterns go through `wildcard_to_regex` unchanged.
std::string host_wildcard_piece(std::string_view piece) {
    std::string text = piece.starts_with('.') ? "*" + std::string(piece) : std::string(piece);
    // Dropping one star leaves "*.example.com", which turns into `\.example\.com$`. The dot is
    // then required, so "example.com" itself doesn't match.
    if (text.starts_with("**.")) return wildcard_to_regex(std::string_view(text).substr(1), true);
    if (text.starts_with("*.")) {
        auto rest = wildcard_to_regex(std::string_view(text).substr(2), false).substr(1);
        // A star at the end, as in "*.example.*", needs no explicit tail, because the search
        // accepts whatever follows.
        if (rest.ends_with(".*$")) rest.resize(rest.size() - 3);
        return "(?:^|\\.)" + rest;
    }
    return wildcard_to_regex(text, true);
}

Result<RuleCondition> parse_host_wildcard(std::string_view value) {
    std::vector<std::string> pieces;
    for (auto piece : alternatives(value)) pieces.push_back(host_wildcard_piece(piece));
    // Alternation binds weakest in a regular expression, so each piece keeps its own anchors after
    // joining.
    auto pattern = TRY(compile(join(pieces, "|"), false));
    return HostWildcard{std::move(pattern)};
}

Result<RuleCondition> parse_url_wildcard(std::string_view value) {
    std::vector<std::string> pieces;
    for (auto piece : alternatives(value)) pieces.push_back(wildcard_to_regex(piece, true));
    auto pattern = TRY(compile(join(pieces, "|"), false));
    return UrlWildcard{std::move(pattern)};
}

// Keeps signs and other characters away from `parse_number`, so "-1" and "+8" are no numbers here.
bool is_decimal(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_ascii_digit);
}

std::optional<net::IpAddress> parse_ip_literal(std::string_view text) {
    if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
    return net::IpAddress::parse(text);
}

Result<IpRange> parse_ip_range(std::string_view value) {
    auto [address_text, prefix_text] = split_once(value, "/").value_or(std::pair{value, std::string_view()});
    auto address = parse_ip_literal(address_text);
    if (!address) return invalid_input.direct("IP 地址无效：{}", value);
    int longest = address->is_v6 ? 128 : 32;
    if (!split_once(value, "/")) return IpRange{*address, longest};
    auto prefix = is_decimal(prefix_text) ? parse_number<int>(prefix_text) : std::nullopt;
    if (!prefix || *prefix > longest) return invalid_input.direct("前缀长度无效：{}", value);
    return IpRange{*address, *prefix};
}

/// Both bounds of "a~b", or the one number of "a"; each may be absent when it doesn't parse.
std::pair<std::optional<unsigned>, std::optional<unsigned>> parse_range(std::string_view value) {
    auto number = [](std::string_view text) -> std::optional<unsigned> {
        // Blanks around a bound are allowed: "9 ~ 18" reads as 9 and 18.
        text = trim(text);
        return is_decimal(text) ? parse_number<unsigned>(text) : std::nullopt;
    };
    auto parts = split_once(value, "~");
    if (!parts) return {number(value), number(value)};
    return {number(parts->first), number(parts->second)};
}

RuleCondition parse_host_levels(std::string_view value) {
    auto [min, max] = parse_range(value);
    auto at_least_one = [](std::optional<unsigned> bound) { return bound && *bound > 0 ? *bound : 1u; };
    return HostLevels{at_least_one(min), at_least_one(max)};
}

// `limit` is exclusive, so hours run from 0 to 23. A start above the end is kept, because
// `in_cycle` reads it as a range that wraps.
std::optional<std::pair<unsigned, unsigned>> parse_cycle(std::string_view value, unsigned limit) {
    auto [start, end] = parse_range(value);
    if (!start || !end || *start >= limit || *end >= limit) return std::nullopt;
    return std::pair{*start, *end};
}

std::string escape(std::string_view text) {
    return RE2::QuoteMeta(text);
}

// Accepts "<local>", an address range, or a host pattern, the last two with an optional scheme in
// front. Each part that is written fills a field, and `bypass_matches` requires every filled field
// to match.
Result<RuleCondition> parse_bypass(std::string_view value) {
    if (equals_ignoring_ascii_case(value, "<local>")) return Bypass{.local = true};
    Bypass bypass;
    std::string_view pattern = value;
    if (auto parts = split_once(value, "://")) {
        // Lowered because it is compared exactly with `target.scheme`, which is in lower case.
        bypass.scheme = ascii_lower(parts->first);
        pattern = parts->second;
    }
    if (contains(pattern, '/')) {
        bypass.range = TRY(parse_ip_range(pattern));
        return bypass;
    }

    std::string_view host_text = pattern;
    std::optional<std::string_view> port;
    // A closing bracket at the end means an IPv6 address without a port: the colons in "[::1]" are
    // its own. "[::1]:8080" is split at its last colon.
    if (contains(pattern, ':') && !pattern.ends_with(']')) {
        auto parts = rsplit_once(pattern, ":");
        host_text = parts->first;
        port = parts->second;
    }
    std::string host(host_text);
    std::optional<net::IpAddress> ipv6;
    if (auto address = parse_ip_literal(host_text)) {
        if (address->is_v6) {
            ipv6 = address;
        } else {
            // Written in the address's standard form, so that it compares with hosts as text.
            host = address->to_string();
        }
    } else if (host.starts_with('.')) {
        // ".example.com" becomes "*.example.com", which here matches subdomains but not
        // "example.com" itself, unlike in a host wildcard rule.
        host.insert(0, "*");
    }

    // The target's host carries no port, so a pattern with one is matched against the URL.
    if (port) {
        // The URL names an IPv6 host in brackets.
        auto host_part = ipv6 ? "\\[" + escape(ipv6->to_string()) + "\\]" : [&] {
            auto converted = wildcard_to_regex(host, false);
            // Without automatic anchoring the result has both `^` and `$`, so cutting one
            // character at each end leaves just the host.
            return converted.substr(1, converted.size() - 2);
        }();
        auto scheme_part = bypass.scheme ? escape(*bypass.scheme) : std::string("[^:]+");
        bypass.url = TRY(compile(fmt::format("^{}://{}:{}/", scheme_part, host_part, escape(*port)), false));
    } else if (ipv6) {
        // Hosts arrive without their brackets, so the address itself is compared.
        bypass.host_address = ipv6;
    } else if (host != "*") {
        bypass.host = TRY(compile(wildcard_to_regex(host, true), false));
    }
    return bypass;
}

Result<RuleCondition> parse_value(ConditionKind kind, std::string_view value) {
    switch (kind) {
        case ConditionKind::HostWildcard:
            return parse_host_wildcard(value);
        case ConditionKind::HostRegex: {
            // Regular expressions written by the user are case-sensitive, unlike wildcards. Hosts
            // arrive in lower case, so a capital letter in the expression matches none of them.
            auto pattern = TRY(compile(std::string(value), true));
            return HostRegex{std::move(pattern)};
        }
        case ConditionKind::UrlWildcard:
            return parse_url_wildcard(value);
        case ConditionKind::UrlRegex: {
            auto pattern = TRY(compile(std::string(value), true));
            return UrlRegex{std::move(pattern)};
        }
        case ConditionKind::Keyword:
            return Keyword{std::string(value)};
        case ConditionKind::Bypass:
            return parse_bypass(value);
        case ConditionKind::Ip: {
            auto range = TRY(parse_ip_range(value));
            return Ip{std::move(range)};
        }
        case ConditionKind::HostLevels:
            return parse_host_levels(value);
        case ConditionKind::Time: {
            auto hours = parse_cycle(value, hours_per_day);
            if (!hours) return invalid_input.direct("时间条件请写成「起~止」小时（0~23），如 9~18");
            return Time{hours->first, hours->second};
        }
        case ConditionKind::Weekday: {
            auto days = parse_cycle(value, days_per_week);
            if (!days) return invalid_input.direct("星期条件请写成「起~止」（0=周日 … 6=周六），如 1~5");
            return Weekday{days->first, days->second};
        }
        case ConditionKind::True:
            return Always{};
        case ConditionKind::False:
            return Never{};
    }
    // A kind the switch doesn't name yields a condition that matches nothing.
    return Never{};
}

// Both ends are included. With the start above the end the range wraps: 22~6 covers 22, 23 and 0
// to 6. As whole hours are compared, 9~18 still holds at 18:59.
bool in_cycle(unsigned value, unsigned start, unsigned end) {
    return start <= end ? start <= value && value <= end : value >= start || value <= end;
}

// Only a host that is itself an address can match; names aren't looked up.
bool matches_host_ip(const std::string& host, const IpRange& range) {
    auto address = net::IpAddress::parse(host);
    return address && range.contains(*address);
}

bool bypass_matches(const Bypass& bypass, const RouteTarget& target) {
    if (bypass.local) {
        return is_one_of(target.host, {"127.0.0.1", "::1", "localhost"}) || !contains(target.host, '.');
    }
    if (bypass.scheme && *bypass.scheme != target.scheme) return false;
    if (bypass.range && !matches_host_ip(target.host, *bypass.range)) return false;
    // Parsed addresses are compared, so different spellings of one IPv6 address are equal. A name
    // parses to nothing, which differs from the stored address.
    if (bypass.host_address && net::IpAddress::parse(target.host) != bypass.host_address) return false;
    if (bypass.host && !search(bypass.host, target.host)) return false;
    return !bypass.url || search(bypass.url, target.url);
}

}  // namespace

// The family is checked first, so an IPv4 address is never measured against an IPv6 prefix or the
// other way round.
bool IpRange::contains(const net::IpAddress& address) const {
    return address.is_v6 == network.is_v6 && address.is_in(network, prefix);
}

// Uses the machine's time zone. `tm_wday` counts from Sunday as 0, the same numbering as in
// weekday rules.
LocalMoment LocalMoment::at(int64_t unix_seconds) {
    auto time = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    localtime_r(&time, &local);
    return {static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_wday)};
}

// Turns `*` into any run of characters and `?` into exactly one, and escapes the rest. With
// `auto_anchor`, stars at the ends are dropped and that end is left open: "*example" becomes
// `example$`. Without it the result is anchored at both ends.
std::string wildcard_to_regex(std::string_view pattern, bool auto_anchor) {
    bool open_start = false;
    bool open_end = false;
    if (auto_anchor) {
        // Both ends must be read before the stars are stripped below.
        open_start = pattern.starts_with('*');
        open_end = pattern.ends_with('*');
        pattern = strip(pattern, "*");
    }
    std::string regex = open_start ? "" : "^";
    for (char c : pattern) {
        if (c == '*') {
            regex += ".*";
        } else if (c == '?') {
            regex += '.';
        } else {
            regex += escape(std::string_view(&c, 1));
        }
    }
    if (!open_end) regex += '$';
    return regex;
}

ConditionParts split_condition(std::string_view text) {
    text = trim(text);
    auto space = std::min(text.find(' '), text.size());
    // A keyword needs its colon right before the first space or the end. "example.com:8080" has
    // none there, so all of it is the value.
    if (space == 0 || text[space - 1] != ':') return {"", "", text};
    auto written = trim(text.substr(0, space - 1));
    auto keyword = ascii_lower(written);
    // "HostWildcardCondition: *.example.com" gives the keyword "hostwildcard" and the value
    // "*.example.com".
    if (keyword.ends_with("condition")) keyword.resize(keyword.size() - std::string_view("condition").size());
    // The lower of the two positions is used because text ending in the colon has nothing after
    // it, and `substr` throws when it starts past the end.
    return {keyword, written, trim(text.substr(std::min(space + 1, text.size())))};
}

std::optional<ConditionKind> kind_of_keyword(std::string_view keyword) {
    auto found = keyword_kinds().find(keyword);
    if (found == keyword_kinds().end()) return std::nullopt;
    return found->second;
}

Result<RuleCondition> parse_rule_condition(std::string_view text) {
    auto parts = split_condition(text);
    auto kind = kind_of_keyword(parts.keyword);
    // The error quotes the keyword as the user typed it, not the lowered and shortened form.
    if (!kind) return invalid_input.direct("不认识的条件类型「{}」", parts.written_keyword);
    bool needs_value = *kind != ConditionKind::True && *kind != ConditionKind::False;
    if (needs_value && parts.value.empty()) return invalid_input.direct("条件为空");
    return parse_value(*kind, parts.value);
}

bool condition_matches(const RuleCondition& condition, const RouteTarget& target, const LocalMoment& now) {
    return std::visit(
        [&](const auto& c) -> bool {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, HostWildcard> || std::is_same_v<C, HostRegex>) {
                return search(c.pattern, target.host);
            } else if constexpr (std::is_same_v<C, UrlWildcard> || std::is_same_v<C, UrlRegex>) {
                return search(c.pattern, target.url);
            } else if constexpr (std::is_same_v<C, Keyword>) {
                // Only plain http requests are searched; a CONNECT target has just a host and port
                // in its URL. The text is compared case-sensitively.
                return target.scheme == "http" && contains(target.url, c.text);
            } else if constexpr (std::is_same_v<C, Bypass>) {
                return bypass_matches(c, target);
            } else if constexpr (std::is_same_v<C, Ip>) {
                return matches_host_ip(target.host, c.range);
            } else if constexpr (std::is_same_v<C, HostLevels>) {
                auto levels = static_cast<unsigned>(std::ranges::count(target.host, '.')) + 1;
                return c.min <= levels && levels <= c.max;
            } else if constexpr (std::is_same_v<C, Time>) {
                return in_cycle(now.hour, c.start, c.end);
            } else if constexpr (std::is_same_v<C, Weekday>) {
                return in_cycle(now.weekday, c.start, c.end);
            } else {
                // Only `Always` and `Never` get here, so the type alone is the answer.
                return std::is_same_v<C, Always>;
            }
        },
        condition);
}

}  // namespace tavik::browser_proxy
