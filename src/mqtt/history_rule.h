#pragma once

#include "mqtt/records.h"

namespace tavik::mqtt {

struct HistoryRule {
    bool keep = false;
    /// 0 or less: no count limit.
    int64_t limit = 0;

    bool operator==(const HistoryRule&) const = default;
};

/// Whether a topic's messages go into the history, and how many rows of it stay. `subscriptions` are those the
/// caller goes by: a connection its enabled ones, the cleaner every one. An alias of the topic has the last word.
HistoryRule effective_history_policy(const std::vector<MqttTopicAlias>& aliases,
                                     const std::vector<MqttSubscription>& subscriptions, std::string_view credential_id,
                                     std::string_view topic);

}  // namespace tavik::mqtt
