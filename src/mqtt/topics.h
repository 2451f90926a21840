#pragma once

#include "base/result.h"
#include "mqtt/records.h"

// Topics and filters are levels between "/"; a level may be empty. In a filter "+" is one level, and a final "#"
// any number of levels, none included.
namespace tavik::mqtt {

/// What a subscription's filter must be; the error says what is wrong with it.
Status validate_topic_filter(std::string_view filter);

/// Byte for byte, with MQTT's wildcards. "a/#" matches "a" as well as everything below it.
bool topic_matches_filter(std::string_view filter, std::string_view topic);

/// A LIKE pattern that every topic the filter matches also matches: a pre-selection, to be checked with
/// `topic_matches_filter`.
std::string topic_filter_like_pattern(std::string_view filter);

/// The broker's alias of that exact topic, else its longest wildcard pattern that matches (the first of equal ones).
const MqttTopicAlias* find_topic_alias(const std::vector<MqttTopicAlias>& aliases, std::string_view credential_id,
                                       std::string_view topic);

}  // namespace tavik::mqtt
