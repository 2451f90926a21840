/*
 * Merges one broker's matching subscriptions into a single rule, then lets the topic's alias
 * override it.
 */
#include "mqtt/history_rule.h"

#include "mqtt/topics.h"

namespace tavik::mqtt {

HistoryRule effective_history_policy(const std::vector<MqttTopicAlias>& aliases,
                                     const std::vector<MqttSubscription>& subscriptions, std::string_view credential_id,
                                     std::string_view topic) {
    HistoryRule rule;
    bool unlimited = false;
    for (const auto& subscription : subscriptions) {
        if (subscription.credential_id != credential_id || !topic_matches_filter(subscription.topic_filter, topic))
            continue;
        rule.keep |= subscription.keep_history;
        // One subscription that keeps everything outweighs any count.
        unlimited |= subscription.history_limit <= 0;
        // The largest count wins and `unlimited` sticks: limits of 100, 0 and 500 give 100, then
        // 0, then still 0, where a bare max would end at 500.
        rule.limit = unlimited ? 0 : std::max(rule.limit, subscription.history_limit);
    }
    if (const auto* alias = find_topic_alias(aliases, credential_id, topic)) {
        // Each field is overridden on its own; one the alias leaves unset keeps the merged value.
        if (alias->keep_history) rule.keep = *alias->keep_history;
        if (alias->history_limit) rule.limit = *alias->history_limit;
    }
    return rule;
}

}  // namespace tavik::mqtt
