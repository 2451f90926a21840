#include "mqtt/topics.h"

namespace tavik::mqtt {
namespace {

constexpr size_t longest_filter = 1024;

std::vector<std::string_view> levels_of(std::string_view text) {
    std::vector<std::string_view> levels;
    for (size_t start = 0;;) {
        const auto slash = text.find('/', start);
        levels.push_back(text.substr(start, slash - start));
        if (slash == std::string_view::npos) return levels;
        start = slash + 1;
    }
}

bool has_wildcard(std::string_view pattern) {
    return pattern.find_first_of("+#") != std::string_view::npos;
}

}  // namespace

Status validate_topic_filter(std::string_view filter) {
    if (filter.empty()) return invalid_input("topic 过滤器不能为空");
    if (filter.size() > longest_filter) return invalid_input("topic 过滤器过长（上限 {}）", longest_filter);
    const auto levels = levels_of(filter);
    for (size_t i = 0; i < levels.size(); ++i) {
        const auto level = levels[i];
        if (level.find('#') != std::string_view::npos && level != "#")
            return invalid_input("# 必须独占一段，不能与其它字符混写（如 a/b# 非法）");
        if (level == "#" && i + 1 != levels.size()) return invalid_input("# 只能出现在过滤器末尾（如 a/b/#）");
        if (level.find('+') != std::string_view::npos && level != "+")
            return invalid_input("+ 必须独占一段，不能与其它字符混写（如 a+/b 非法）");
    }
    return {};
}

bool topic_matches_filter(std::string_view filter, std::string_view topic) {
    const auto wanted = levels_of(filter);
    const auto given = levels_of(topic);
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i] == "#") return i + 1 == wanted.size();
        if (i == given.size()) return false;
        if (wanted[i] != "+" && wanted[i] != given[i]) return false;
    }
    return wanted.size() == given.size();
}

std::string topic_filter_like_pattern(std::string_view filter) {
    // "a/#" matches "a" too, which "a/%" would leave out.
    const bool slash_before_hash = filter.ends_with("/#");
    if (slash_before_hash) filter.remove_suffix(2);
    std::string pattern(filter);
    std::ranges::replace(pattern, '+', '%');
    std::ranges::replace(pattern, '#', '%');
    if (slash_before_hash) pattern += '%';
    return pattern;
}

const MqttTopicAlias* find_topic_alias(const std::vector<MqttTopicAlias>& aliases, std::string_view credential_id,
                                       std::string_view topic) {
    const MqttTopicAlias* candidate = nullptr;
    for (const auto& alias : aliases) {
        if (alias.credential_id != credential_id) continue;
        if (alias.topic_pattern == topic) return &alias;
        if (has_wildcard(alias.topic_pattern) && topic_matches_filter(alias.topic_pattern, topic) &&
            (!candidate || alias.topic_pattern.size() > candidate->topic_pattern.size())) {
            candidate = &alias;
        }
    }
    return candidate;
}

}  // namespace tavik::mqtt
