#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace re2 {
class RE2;
}

namespace tavik::browser_proxy {

/// The compiled lines of one kind. Each entry points at the line it came from in `texts`.
struct RuleSet {
    std::vector<std::string> texts;  ///< The whole trimmed lines, "@@" included.
    /// Looked up label by label, so the cost of a request doesn't grow with the list.
    std::unordered_map<std::string, size_t> domains;
    std::vector<std::pair<std::string, size_t>> prefixes;
    std::vector<std::pair<std::string, size_t>> substrings;
    std::vector<std::pair<std::shared_ptr<const re2::RE2>, size_t>> regexes;

    bool empty() const { return texts.empty(); }
};

/// A rule list in the format of GFWList, compiled once and never changed.
struct AutoProxyList {
    RuleSet rules;
    RuleSet exceptions;  ///< The lines that begin with "@@".
    uint64_t rule_count = 0;
    uint64_t exception_count = 0;
    uint64_t skipped = 0;

    bool empty() const { return rules.empty() && exceptions.empty(); }
};

inline constexpr size_t max_autoproxy_lines = 200'000;
inline constexpr size_t max_autoproxy_line_bytes = 2'048;
inline constexpr size_t max_autoproxy_regexes = 2'000;

/// Without one leading U+FEFF, which pasted and downloaded texts often carry.
std::string_view without_byte_order_mark(std::string_view text);

/// Never fails: a line it can't take only counts as skipped. A large list takes a while, so keep it off a thread
/// that must answer quickly.
AutoProxyList parse_autoproxy_text(std::string_view text);

/// The index in `texts` of the first entry that matches. `host` is normalised; `lower_url` is in ASCII lower case.
std::optional<size_t> rule_set_match(const RuleSet& set, std::string_view host, std::string_view lower_url);

}  // namespace tavik::browser_proxy
