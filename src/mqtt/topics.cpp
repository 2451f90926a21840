#include "mqtt/topics.h"

namespace tavik::mqtt {
namespace {

constexpr size_t longest_filter = 1024;

/// The levels of a topic or a filter, from the first; the empty text is one empty level.
class Levels {
public:
    explicit Levels(std::string_view text) : rest_(text) {}

    std::optional<std::string_view> next() {
        if (done_) return std::nullopt;
        const auto slash = rest_.find('/');
        if (slash == std::string_view::npos) {
            done_ = true;
            return rest_;
        }
        const auto level = rest_.substr(0, slash);
        rest_.remove_prefix(slash + 1);
        return level;
    }
    bool done() const { return done_; }

private:
    std::string_view rest_;
    bool done_ = false;
};

bool has_wildcard(std::string_view pattern) {
    return pattern.find_first_of("+#") != std::string_view::npos;
}

}  // namespace

Status validate_topic_filter(std::string_view filter) {
    if (filter.empty()) return invalid_input("topic 过滤器不能为空");
    if (filter.size() > longest_filter) return invalid_input("topic 过滤器过长（上限 {}）", longest_filter);
    Levels levels(filter);
    while (const auto level = levels.next()) {
        if (level->find('#') != std::string_view::npos && level != "#")
            return invalid_input("# 必须独占一段，不能与其它字符混写（如 a/b# 非法）");
        if (level == "#" && !levels.done()) return invalid_input("# 只能出现在过滤器末尾（如 a/b/#）");
        if (level->find('+') != std::string_view::npos && level != "+")
            return invalid_input("+ 必须独占一段，不能与其它字符混写（如 a+/b 非法）");
    }
    return {};
}

bool topic_matches_filter(std::string_view filter, std::string_view topic) {
    Levels wanted(filter);
    Levels given(topic);
    while (const auto level = wanted.next()) {
        if (level == "#") return wanted.done();
        const auto actual = given.next();
        if (!actual || (level != "+" && level != actual)) return false;
    }
    return given.done();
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
