/*
 * Turns AutoProxy text into two rule sets, rules and "@@" exceptions, and matches an address
 * against one set at a time. Parsing files an accepted pattern as a domain, prefix, substring or
 * RE2 expression, paired with the index of its line in the set's `texts`. Matching tries those
 * kinds in that order and returns the index. Stored text is lowercase, so the host and URL must
 * come in lowercase.
 */
#include "browser_proxy/autoproxy_list.h"

#include <re2/re2.h>

#include "base/text.h"

namespace tavik::browser_proxy {
namespace {

// RE2's memory budget for one expression; a pattern that doesn't fit it fails to compile and
// counts as skipped.
constexpr int64_t max_regex_bytes = 262'144;
constexpr size_t min_pattern_bytes = 3;
/// What an AutoProxy "^" stands for: any character that can't be part of an address's name, or the end.
constexpr std::string_view separator_regex = "(?:[^a-z0-9_\\-.%]|$)";
constexpr std::string_view any_scheme_and_subdomain = "^[a-z][a-z0-9+.-]*://([^/?#:]*\\.)?";

class Compiler {
public:
    explicit Compiler(AutoProxyList& list) : list_(list) {}

    void add_line(std::string_view line) {
        bool exception = line.starts_with("@@");
        auto& set = exception ? list_.exceptions : list_.rules;
        auto pattern = exception ? trim(line.substr(2)) : line;
        // The index is the slot the line takes in `texts` below; a refused line takes none, so
        // stored indexes keep pointing at their own lines.
        if (!compile(set, pattern, set.texts.size())) {
            ++list_.skipped;
            return;
        }
        set.texts.emplace_back(line);
        ++(exception ? list_.exception_count : list_.rule_count);
    }

private:
    bool compile(RuleSet& set, std::string_view pattern, size_t source) {
        if (pattern.empty() || has_forbidden_character(pattern)) return false;
        if (pattern.size() > 2 && pattern.starts_with('/') && pattern.ends_with('/')) {
            auto inner = pattern.substr(1, pattern.size() - 2);
            // An expression that reduces to nothing would match every request.
            if (strip(inner, "^$.*").empty()) return false;
            // The expression keeps its case, since lowercasing would turn "\D" into "\d"; the
            // case-insensitive option covers the match.
            return add_regex(set, replace_all(inner, "\\/", "/"), source);
        }
        if (contains(pattern, '<') || contains(pattern, '>') || contains(pattern, '"')) return false;
        auto lower = ascii_lower(pattern);
        std::string_view text = lower;

        if (auto rest = strip_prefix(text, "||")) {
            if (too_short(*rest)) return false;
            auto host = strip_end(*rest, "^/|");
            // "||Example.com^" becomes the key "example.com", found by lookup whatever the port or
            // path; "||example.com/a" keeps its slash and needs an expression.
            if (is_plain_domain(host)) {
                set.domains.emplace(std::string(host), source);
                return true;
            }
            return add_regex(set, std::string(any_scheme_and_subdomain) + escape_pattern(*rest), source);
        }
        if (auto rest = strip_prefix(text, "|")) {
            if (too_short(*rest)) return false;
            if (needs_regex(*rest)) return add_regex(set, "^" + escape_pattern(*rest), source);
            set.prefixes.emplace_back(std::string(*rest), source);
            return true;
        }
        if (too_short(text)) return false;
        if (needs_regex(text)) return add_regex(set, escape_pattern(text), source);
        set.substrings.emplace_back(std::string(text), source);
        return true;
    }

    bool add_regex(RuleSet& set, const std::string& expression, size_t source) {
        if (regexes_ >= max_autoproxy_regexes) return false;
        // Failed compiles use up the limit too, which one Compiler shares between both sets.
        ++regexes_;
        RE2::Options options;
        options.set_log_errors(false);
        options.set_case_sensitive(false);
        options.set_max_mem(max_regex_bytes);
        auto regex = std::make_shared<const RE2>(expression, options);
        if (!regex->ok()) return false;
        set.regexes.emplace_back(std::move(regex), source);
        return true;
    }

    static bool has_forbidden_character(std::string_view pattern) {
        if (split_whitespace(pattern).size() != 1) return true;
        for (size_t i = 0; i < pattern.size(); ++i) {
            auto byte = static_cast<unsigned char>(pattern[i]);
            if (byte < 0x20 || byte == 0x7F) return true;
            // U+0080 to U+009F, in UTF-8.
            if (byte == 0xC2 && i + 1 < pattern.size() && static_cast<unsigned char>(pattern[i + 1]) <= 0x9F) {
                return true;
            }
        }
        return false;
    }

    // Counts what is left without wildcards, anchors and slashes at the ends: "||ab^" leaves 2
    // bytes and is refused, "||a.b^" leaves 3 and passes.
    static bool too_short(std::string_view rest) { return strip(rest, "*^|/").size() < min_pattern_bytes; }

    static bool needs_regex(std::string_view text) {
        return contains(text, '*') || contains(text, '^') || text.ends_with('|');
    }

    static bool is_plain_domain(std::string_view host) {
        return !host.empty() && !host.starts_with('.') && !host.ends_with('.') && made_of_alnum(host, "-._");
    }

    // "a.b*c|" becomes "a\.b.*c$". Quoting byte by byte keeps UTF-8 intact, as QuoteMeta leaves
    // bytes above 0x7F alone.
    static std::string escape_pattern(std::string_view pattern) {
        bool anchored_end = pattern.ends_with('|');
        if (anchored_end) pattern.remove_suffix(1);
        std::string regex;
        for (char c : pattern) {
            if (c == '*') {
                regex += ".*";
            } else if (c == '^') {
                regex += separator_regex;
            } else {
                regex += RE2::QuoteMeta(std::string_view(&c, 1));
            }
        }
        if (anchored_end) regex += '$';
        return regex;
    }

    AutoProxyList& list_;
    size_t regexes_ = 0;
};

// Looks up the host, then drops one leading label at a time: "a.example.com", "example.com",
// "com". The longest listed suffix wins, and cuts fall only at dots, so "notexample.com" never
// matches "example.com".
std::optional<size_t> match_domain(const RuleSet& set, std::string_view host) {
    if (set.domains.empty()) return std::nullopt;
    std::string key(host);
    for (std::string_view rest = host;;) {
        key.assign(rest);
        if (auto found = set.domains.find(key); found != set.domains.end()) return found->second;
        auto dot = rest.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(dot + 1);
    }
}

}  // namespace

// A mark left in place would hide the "[" or "!" that opens the first line.
std::string_view without_byte_order_mark(std::string_view text) {
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    return text;
}

AutoProxyList parse_autoproxy_text(std::string_view text) {
    text = without_byte_order_mark(text);
    AutoProxyList list;
    Compiler compiler(list);
    for (auto raw : split_lines(text)) {
        // Only accepted lines count toward the limit, rules and exceptions together.
        if (list.rule_count + list.exception_count >= max_autoproxy_lines) {
            ++list.skipped;
            continue;
        }
        auto line = trim(raw);
        if (line.empty() || line.starts_with('!') || line.starts_with('[')) continue;
        if (line.size() > max_autoproxy_line_bytes) {
            ++list.skipped;
            continue;
        }
        compiler.add_line(line);
    }
    return list;
}

// The kind of pattern decides before list order: a domain rule late in the list wins over an
// earlier substring.
std::optional<size_t> rule_set_match(const RuleSet& set, std::string_view host, std::string_view lower_url) {
    if (auto found = match_domain(set, host)) return found;
    for (const auto& [prefix, source] : set.prefixes) {
        if (lower_url.starts_with(prefix)) return source;
    }
    for (const auto& [part, source] : set.substrings) {
        if (contains(lower_url, part)) return source;
    }
    for (const auto& [regex, source] : set.regexes) {
        // PartialMatch searches the whole URL, so an expression is anchored only where it has its
        // own "^" or "$".
        if (RE2::PartialMatch(lower_url, *regex)) return source;
    }
    return std::nullopt;
}

}  // namespace tavik::browser_proxy
