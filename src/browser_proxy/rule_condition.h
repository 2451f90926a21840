#pragma once

#include <memory>
#include <variant>

#include "base/result.h"
#include "browser_proxy/route_target.h"
#include "net/ip_address.h"

namespace re2 {
class RE2;
}

namespace tavik::browser_proxy {

/// A compiled expression, shared between copies of the settings that hold it.
using Pattern = std::shared_ptr<const re2::RE2>;

struct IpRange {
    net::IpAddress network;
    int prefix = 0;

    bool contains(const net::IpAddress& address) const;
};

struct HostWildcard {
    Pattern pattern;
};
struct HostRegex {
    Pattern pattern;
};
struct UrlWildcard {
    Pattern pattern;
};
struct UrlRegex {
    Pattern pattern;
};
struct Keyword {
    std::string text;
};
/// The bypass lists of proxy switchers: each part that is present must hold.
struct Bypass {
    bool local = false;  ///< Decides alone.
    std::optional<std::string> scheme;
    std::optional<IpRange> range;
    std::optional<net::IpAddress> host_address;  ///< An IPv6 host, compared as an address.
    Pattern host;
    Pattern url;
};
struct Ip {
    IpRange range;
};
struct HostLevels {
    unsigned min = 1;
    unsigned max = 1;
};
/// A range that wraps when it starts after it ends, as 22~6 does.
struct Time {
    unsigned start = 0;
    unsigned end = 0;
};
struct Weekday {
    unsigned start = 0;  ///< 0 is Sunday.
    unsigned end = 0;
};
struct Always {};
struct Never {};

using RuleCondition = std::variant<HostWildcard, HostRegex, UrlWildcard, UrlRegex, Keyword, Bypass, Ip, HostLevels,
                                   Time, Weekday, Always, Never>;

/// The local hour and weekday, which only time conditions read.
struct LocalMoment {
    unsigned hour = 0;
    unsigned weekday = 0;  ///< 0 is Sunday.

    static LocalMoment at(int64_t unix_seconds);
};

/// A failure is an invalid-input error whose text is the message to show.
Result<RuleCondition> parse_rule_condition(std::string_view text);
bool condition_matches(const RuleCondition& condition, const RouteTarget& target, const LocalMoment& now);

/// `*` is any run and `?` any one character. With `auto_anchor`, a pattern that starts or ends with `*` is left
/// open at that end; without, the whole text must match.
std::string wildcard_to_regex(std::string_view pattern, bool auto_anchor);

/// A condition's text split at its keyword, which is in lower case and without a final "condition"; no keyword is
/// empty. The value is trimmed.
struct ConditionParts {
    std::string keyword;
    std::string_view written_keyword;  ///< As typed, for messages.
    std::string_view value;
};
ConditionParts split_condition(std::string_view text);

enum class ConditionKind {
    HostWildcard,
    HostRegex,
    UrlWildcard,
    UrlRegex,
    Keyword,
    Bypass,
    Ip,
    HostLevels,
    Time,
    Weekday,
    True,
    False
};
/// The kind that a keyword names; an empty keyword is a host wildcard.
std::optional<ConditionKind> kind_of_keyword(std::string_view keyword);

}  // namespace tavik::browser_proxy
