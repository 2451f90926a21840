#pragma once

#include "mqtt/records.h"
#include "store/database.h"

namespace tavik::mqtt {

struct HistoryTotals {
    int64_t count = 0;
    int64_t bytes = 0;
};

/// The read side of the MQTT tables, and the clearing of a broker's messages. Each call is one statement, or a few.
class Cache {
public:
    explicit Cache(store::Database& db) : db_(db) {}

    /// Every subscription, enabled or not, by broker and filter.
    Result<std::vector<MqttSubscription>> subscriptions() const;
    /// Every broker's aliases, by group and alias.
    Result<std::vector<MqttTopicAlias>> aliases() const;
    /// One broker's latest values by topic, or every broker's by broker and topic.
    Result<std::vector<MqttLatest>> latest(std::optional<std::string_view> credential_id = std::nullopt) const;
    /// The latest value of that very topic.
    Result<std::optional<MqttLatest>> latest_of(std::string_view credential_id, std::string_view topic) const;

    /// Newest first, up to `limit` messages at or after `since` whose topic the filter matches. Reads on past rows
    /// that the filter turns down until it has found that many, or there are no more.
    Result<std::vector<MqttMessage>> history(std::string_view credential_id, std::string_view filter, int64_t since,
                                             int64_t limit) const;
    Result<HistoryTotals> history_totals() const;
    /// Topics with a latest value, of every broker.
    Result<int64_t> latest_count() const;

    /// The broker's latest values and history; its subscriptions and aliases stay.
    Status clear_for_credential(std::string_view credential_id) const;

private:
    store::Database& db_;
};

}  // namespace tavik::mqtt
