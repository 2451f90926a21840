#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"

// The rows of the MQTT cache and the records that the pages see. Keys are snake case and always written.
namespace tavik::mqtt {

/// A standing subscription of one broker credential.
struct MqttSubscription {
    std::string id;
    std::string credential_id;
    std::string topic_filter;
    uint8_t qos = 1;
    bool keep_history = false;
    /// The most history rows kept per topic; 0 or less: no count limit.
    int64_t history_limit = 0;
    bool enabled = true;
    int64_t created_at = 0;
    int64_t updated_at = 0;
};
TAVIK_RECORD(MqttSubscription, id, credential_id, topic_filter, qos, keep_history, history_limit, enabled, created_at,
             updated_at)

/// A human name for a topic or a filter; its history columns, when set, override the subscriptions'.
struct MqttTopicAlias {
    std::string id;
    std::string credential_id;
    std::string topic_pattern;
    std::string alias;
    std::optional<std::string> unit;
    std::optional<std::string> device_group;
    std::optional<bool> keep_history;
    std::optional<int64_t> history_limit;
    int64_t created_at = 0;
    int64_t updated_at = 0;
};
TAVIK_RECORD(MqttTopicAlias, id, credential_id, topic_pattern, alias, unit, device_group, keep_history, history_limit,
             created_at, updated_at)

/// The newest message of a topic.
struct MqttLatest {
    std::string credential_id;
    std::string topic;
    /// Absent when the payload is not UTF-8 or too long to keep as text.
    std::optional<std::string> payload;
    bool is_binary = false;
    int64_t payload_bytes = 0;
    uint8_t qos = 0;
    bool retain = false;
    int64_t received_at = 0;
};
TAVIK_RECORD(MqttLatest, credential_id, topic, payload, is_binary, payload_bytes, qos, retain, received_at)

/// A row of the history; `id` grows in the order of writing.
struct MqttMessage : MqttLatest {
    int64_t id = 0;
};
TAVIK_RECORD(MqttMessage, id, credential_id, topic, payload, is_binary, payload_bytes, qos, retain, received_at)

/// A received message on its way to the cache.
struct MqttIncoming {
    std::string credential_id;
    std::string topic;
    std::optional<std::string> payload;
    int64_t payload_bytes = 0;
    int64_t received_at = 0;
    bool is_binary = false;
    uint8_t qos = 0;
    bool keep_history = false;
    bool retain = false;
};

struct CreateSubscriptionInput {
    std::string credential_id;
    std::string topic_filter;
    uint8_t qos = 1;
    bool keep_history = false;
    int64_t history_limit = 5000;
};
TAVIK_RECORD(CreateSubscriptionInput, credential_id, topic_filter, (qos, defaulted), (keep_history, defaulted),
             (history_limit, defaulted))

/// What is not given stays as it is.
struct UpdateSubscriptionInput {
    std::optional<std::string> topic_filter;
    std::optional<uint8_t> qos;
    std::optional<bool> keep_history;
    std::optional<int64_t> history_limit;
    std::optional<bool> enabled;
};
TAVIK_RECORD(UpdateSubscriptionInput, topic_filter, qos, keep_history, history_limit, enabled)

struct CreateAliasInput {
    std::string credential_id;
    std::string topic_pattern;
    std::string alias;
    std::optional<std::string> unit;
    std::optional<std::string> device_group;
    std::optional<bool> keep_history;
    std::optional<int64_t> history_limit;
};
TAVIK_RECORD(CreateAliasInput, credential_id, topic_pattern, alias, unit, device_group, keep_history, history_limit)

/// What is not given stays as it is; the history columns given as null follow the subscriptions again.
struct UpdateAliasInput {
    std::optional<std::string> topic_pattern;
    std::optional<std::string> alias;
    std::optional<std::string> unit;
    std::optional<std::string> device_group;
    ThreeState<bool> keep_history;
    ThreeState<int64_t> history_limit;
};
TAVIK_RECORD(UpdateAliasInput, topic_pattern, alias, unit, device_group, keep_history, history_limit)

struct BatchAliasReport {
    int64_t created = 0;
    int64_t skipped_existing = 0;
    int64_t skipped_invalid = 0;
};
TAVIK_RECORD(BatchAliasReport, created, skipped_existing, skipped_invalid)

}  // namespace tavik::mqtt
