/*
 * Validates and writes the rows of standing subscriptions. Creating and updating share the checks
 * of filter and QoS, which run before any statement, so refused input changes nothing. Nothing
 * here touches a connection: whoever calls must ask the manager for a round if the change is to be
 * followed at once.
 */
#include "mqtt/subscriptions.h"

#include "base/random.h"
#include "base/text.h"
#include "mqtt/topics.h"

namespace tavik::mqtt {
namespace {

Status check_qos(uint8_t qos) {
    // The type is unsigned, so the upper bound is the only one to test; QoS 2 is refused.
    if (qos > 1) return invalid_input("qos 只支持 0 或 1");
    return {};
}

Result<std::string> checked_filter(std::string_view given) {
    const auto filter = trim(given);
    // The trimmed text is what gets validated and returned, so blanks around a filter never reach
    // the table.
    TRY(validate_topic_filter(filter));
    return std::string(filter);
}

}  // namespace

Result<MqttSubscription> Subscriptions::create(const CreateSubscriptionInput& input) const {
    auto filter = TRY(checked_filter(input.topic_filter));
    TRY(check_qos(input.qos));
    // A lookup that fails returns its own error here; a lookup that finds no credential is told
    // apart below.
    const auto credential = TRY(credentials_.by_id(input.credential_id));
    if (!credential) return not_found("指定的凭据不存在");
    if (credential->kind != vault::CredentialKind::MqttBroker)
        return invalid_input("凭据 {} 不是 MQTT Broker 类型", credential->name);

    const auto now = clock_.unix_seconds();
    // `enabled` is not set here and so takes the record's default, true. A negative history limit
    // is stored as 0.
    MqttSubscription subscription{.id = new_uuid(),
                                  .credential_id = input.credential_id,
                                  .topic_filter = std::move(filter),
                                  .qos = input.qos,
                                  .keep_history = input.keep_history,
                                  .history_limit = std::max<int64_t>(input.history_limit, 0),
                                  .created_at = now,
                                  .updated_at = now};
    TRY(db_.execute(R"sql(
        INSERT INTO mqtt_subscriptions (id, credential_id, topic_filter, qos, keep_history, history_limit, enabled,
            created_at, updated_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9))sql",
                    {subscription.id, subscription.credential_id, subscription.topic_filter, subscription.qos,
                     subscription.keep_history, subscription.history_limit, subscription.enabled, now, now}));
    // The record is the one whose fields were just bound, so the caller gets the new id and times
    // without a second read.
    return subscription;
}

Result<bool> Subscriptions::update(std::string_view id, const UpdateSubscriptionInput& input) const {
    std::optional<std::string> filter;
    // A field that is absent is bound as NULL, and COALESCE then keeps the column's value. A
    // filter that is given but invalid ends the update before any column changes.
    if (input.topic_filter) filter = TRY(checked_filter(*input.topic_filter));
    if (input.qos) TRY(check_qos(*input.qos));
    // A limit below zero is kept as given: it means no count limit, like zero.
    const auto changed = TRY(db_.execute(
        R"sql(
        UPDATE mqtt_subscriptions SET topic_filter = COALESCE(?2, topic_filter), qos = COALESCE(?3, qos),
            keep_history = COALESCE(?4, keep_history), history_limit = COALESCE(?5, history_limit),
            enabled = COALESCE(?6, enabled), updated_at = ?7
        WHERE id = ?1)sql",
        {id, filter, input.qos, input.keep_history, input.history_limit, input.enabled, clock_.unix_seconds()}));
    // SQLite counts a matched row even when its values stay the same, so false means that no row
    // has this id. `updated_at` moves in either case.
    return changed > 0;
}

Result<bool> Subscriptions::remove(std::string_view id) const {
    return TRY(db_.execute("DELETE FROM mqtt_subscriptions WHERE id = ?1", {id})) > 0;
}

}  // namespace tavik::mqtt
