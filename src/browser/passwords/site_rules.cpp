#include "browser/passwords/site_rules.h"

#include <re2/re2.h>

#include "base/text.h"
#include "browser/passwords/page_scripts.h"
#include "browser/passwords/passwords.h"
#include "browser/windows.h"

namespace tavik::browser {
namespace {

constexpr size_t max_pattern_bytes = 400;
constexpr size_t max_texts = 8;
constexpr size_t max_text_characters = 200;
constexpr size_t class_window_characters = 12;
constexpr uint32_t least_length = 4;
constexpr uint32_t most_length = 128;

CharRequirement stronger(CharRequirement a, CharRequirement b) {
    const auto rank = [](CharRequirement r) {
        return r == CharRequirement::Forbid ? 2 : r == CharRequirement::Require;
    };
    return rank(a) >= rank(b) ? a : b;
}

void merge(SiteRules& into, const SiteRules& other) {
    if (other.min_length)
        into.min_length = into.min_length ? std::max(*into.min_length, *other.min_length) : *other.min_length;
    if (other.max_length)
        into.max_length = into.max_length ? std::min(*into.max_length, *other.max_length) : *other.max_length;
    into.digits = stronger(into.digits, other.digits);
    into.upper = stronger(into.upper, other.upper);
    into.lower = stronger(into.lower, other.lower);
    into.symbols = stronger(into.symbols, other.symbols);
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::ranges::any_of(needles, [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

uint32_t number(std::string_view digits) {
    uint32_t value = 0;
    for (const char c : digits) value = value * 10 + static_cast<uint32_t>(c - '0');
    return value;
}

/// The first `count` characters of UTF-8 text.
std::string_view first_characters(std::string_view text, size_t count) {
    size_t at = 0;
    size_t seen = 0;
    while (at < text.size()) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            if (seen == count) break;
            ++seen;
        }
        ++at;
    }
    return text.substr(0, at);
}

/// The at most `count` characters just before `end`.
std::string_view last_characters(std::string_view text, size_t count) {
    size_t at = text.size();
    size_t seen = 0;
    while (at > 0 && seen < count) {
        --at;
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        ++seen;
    }
    return text.substr(at);
}

struct Patterns {
    const RE2 quantifier{R"(\{(\d{1,3}),(\d{0,3})\})"};
    const RE2 range{R"((\d{1,3})\s*[-~–—到至]\s*(\d{1,3})\s*(位|个字符|字符|characters?|chars?))"};
    const RE2 min_chinese{
        R"((?:至少|不少于|最少)\s*(\d{1,3})|(\d{1,3})\s*(?:位|个字符|字符)\s*(?:以上|及以上|或以上))"};
    const RE2 min_english{
        R"((?i)(?:at least|minimum(?: of)?|min\.?)\s*(\d{1,3})|(\d{1,3})\+?\s*characters?\s*(?:or more|minimum))"};
    const RE2 max_chinese{R"((?:最多|不超过|不多于|至多)\s*(\d{1,3})|(\d{1,3})\s*(?:位|个字符|字符)\s*(?:以内|以下))"};
    const RE2 max_english{R"((?i)(?:at most|maximum(?: of)?|max\.?|no more than|up to)\s*(\d{1,3}))"};
    const RE2 demand{
        R"((?i)必须|需要|需含|须|至少|应包含|要求|包含|必含|must|should|require|at least|need|contain|include)"};
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

/// The first group that took part, else the second.
std::optional<uint32_t> either_group(const RE2& pattern, std::string_view text) {
    std::string first;
    std::string second;
    if (!RE2::PartialMatch(text, pattern, &first, &second)) return std::nullopt;
    if (!first.empty()) return number(first);
    if (!second.empty()) return number(second);
    return std::nullopt;
}

SiteRules pattern_rules(std::string_view pattern) {
    SiteRules rules;
    if (contains_any(pattern, {R"((?=.*\d))", "(?=.*[0-9])", R"((?=.*[\d)"})) rules.digits = CharRequirement::Require;
    if (contains_any(pattern, {"(?=.*[a-z])", "(?=.*[a-z"})) rules.lower = CharRequirement::Require;
    if (contains_any(pattern, {"(?=.*[A-Z])", "(?=.*[A-Z"})) rules.upper = CharRequirement::Require;
    if (contains_any(pattern, {R"((?=.*\W))", "(?=.*[^A-Za-z0-9])", R"((?=.*[^\w)", "(?=.*[!@#", R"((?=.*[\W)"})) {
        rules.symbols = CharRequirement::Require;
    }
    if (!contains_any(pattern, {"(?"}) &&
        contains_any(pattern, {"[A-Za-z0-9]", "[a-zA-Z0-9]", "[a-z0-9]", "[A-Za-z]"}) &&
        !contains_any(pattern, {R"(\w)", ".", "[^"})) {
        rules.symbols = CharRequirement::Forbid;
    }
    re2::StringPiece rest(pattern.data(), pattern.size());
    std::string low;
    std::string high;
    std::optional<std::pair<std::string, std::string>> last;
    while (RE2::FindAndConsume(&rest, patterns().quantifier, &low, &high)) last = {low, high};
    if (last) {
        rules.min_length = number(last->first);
        if (!last->second.empty()) rules.max_length = number(last->second);
    }
    return rules;
}

void class_rule(CharRequirement& rule, std::string_view lowered, std::initializer_list<std::string_view> keywords) {
    for (const auto keyword : keywords) {
        const auto at = lowered.find(keyword);
        if (at == std::string_view::npos) continue;
        const auto window = last_characters(lowered.substr(0, at), class_window_characters);
        const bool refused =
            contains_any(window, {"不能", "不可", "不得", "不要", "禁止", "不含", "不包含", "不支持", "无需", "没有",
                                  "no ", "not ", "without ", "cannot ", "can't ", "don't "});
        if (refused) {
            rule = CharRequirement::Forbid;
        } else if (rule != CharRequirement::Forbid) {
            rule = CharRequirement::Require;
        }
        return;
    }
}

SiteRules text_rules(std::string_view text) {
    SiteRules rules;
    const auto& p = patterns();
    std::string low;
    std::string high;
    if (RE2::PartialMatch(text, p.range, &low, &high)) {
        rules.min_length = number(low);
        rules.max_length = number(high);
    }
    if (!rules.min_length) {
        rules.min_length = either_group(p.min_chinese, text);
        if (!rules.min_length) rules.min_length = either_group(p.min_english, text);
    }
    if (!rules.max_length) {
        rules.max_length = either_group(p.max_chinese, text);
        if (!rules.max_length) {
            std::string only;
            if (RE2::PartialMatch(text, p.max_english, &only)) rules.max_length = number(only);
        }
    }
    if (RE2::PartialMatch(text, p.demand)) {
        const auto lowered = to_lower(text);
        class_rule(rules.digits, lowered, {"数字", "digit", "number"});
        class_rule(rules.upper, lowered, {"大写", "uppercase", "upper case", "capital"});
        class_rule(rules.lower, lowered, {"小写", "lowercase", "lower case"});
        class_rule(rules.symbols, lowered,
                   {"特殊字符", "特殊符号", "符号", "special char", "special symbol", "symbol"});
    }
    return rules;
}

bool in_bounds(uint32_t length) {
    return length >= least_length && length <= most_length;
}

}  // namespace

SiteRules derive_site_rules(const PageProbe& probe) {
    SiteRules rules{.min_length = probe.minlength, .max_length = probe.maxlength};
    if (probe.pattern && probe.pattern->size() <= max_pattern_bytes) merge(rules, pattern_rules(*probe.pattern));
    for (size_t i = 0; i < probe.texts.size() && i < max_texts; ++i) {
        merge(rules, text_rules(first_characters(probe.texts[i], max_text_characters)));
    }
    SiteRules out{.digits = rules.digits, .upper = rules.upper, .lower = rules.lower, .symbols = rules.symbols};
    if (rules.min_length && in_bounds(*rules.min_length)) out.min_length = rules.min_length;
    if (rules.max_length && in_bounds(*rules.max_length) && (!out.min_length || *out.min_length <= *rules.max_length)) {
        out.max_length = rules.max_length;
    }
    return out;
}

Result<std::optional<SiteRules>> Passwords::password_rules(const CallingWindow& caller, TabId tab,
                                                           const std::string& page_url) {
    TRY(needs_.app_lock.require_app_unlocked());
    TRY(check_browser_window_label(caller));
    const auto live = TRY(check_tab_identity(caller.label, tab, page_url, "活动标签已变化"));
    // Read where the page's own scripts can't stand in for the field's properties.
    const auto answer =
        TRY(needs_.pages.run_script(live.label, platform::ScriptWorld::Capture,
                                    address_guard(live.address, Secret(rules_probe_script())).expose()));
    const auto text = as_string(answer);
    if (!text || *text == "null") return std::optional<SiteRules>();
    auto probe = parse_record<PageProbe>(*text);
    if (!probe) return custom_error("{}", probe.error().message());
    return std::optional(derive_site_rules(*probe));
}

}  // namespace tavik::browser
