/*
 * Wires the parts of the MQTT client into one object and offers them as named commands. Lists and
 * history are read from the cache. Edits go to the subscription and alias stores, and one that
 * succeeds asks the connection manager for a round, so that connections follow it. Live figures
 * come from the manager's runtime and the writer's counter. The command functions capture this
 * object by pointer, so it must outlive any use of the table they are registered in.
 */
#include "mqtt/mqtt.h"

#include "base/log.h"
#include "base/text.h"
#include "mqtt/retention.h"

namespace tavik::mqtt {
namespace {

using std::optional;
using std::string;

constexpr Logger vault_logger{"tavik_lib::commands::vault"};

// A history query without a limit gets 200 rows; a given limit is held within 1 and 2000.
constexpr int64_t default_history_rows = 200;
constexpr int64_t most_history_rows = 2000;
constexpr int64_t default_recent_messages = 200;

/// A change that the connections follow at once.
template <class T>
Result<T> then_round(Result<T> changed, ConnectionManager& manager) {
    // This tests whether the call succeeded, not the value it gave. Updating an unknown id yields
    // false without an error and still asks for a round; a failed call asks for none.
    if (changed) manager.request_round();
    return changed;
}

}  // namespace

void Mqtt::start(Scheduler& scheduler) {
    // The manager is built with a reference to the writer, so the writer is started ahead of it.
    writer_.start(scheduler);
    manager_.start(scheduler);
    cleaner_.start(scheduler);
}

void Mqtt::credential_removed(const std::string& credential_id, vault::CredentialKind kind) {
    // The manager hears of a removed credential of any kind, and before the cache is cleared. What
    // follows is for brokers alone.
    manager_.credential_removed(credential_id);
    if (kind != vault::CredentialKind::MqttBroker) return;
    // A failure is logged and goes no further: the method returns nothing, and the credential is
    // already gone.
    if (const auto cleared = cache_.clear_for_credential(credential_id); !cleared)
        vault_logger.warn("清空 MQTT 缓存失败（CASCADE 通常已清完，此处仅补记日志）: {}", cleared.error());
    else
        vault_logger.info("MQTT broker {} 的订阅与缓存已随凭据一并删除", credential_id);
}

// The names in braces pair with the function's parameters by position, so the two must be changed
// together.
void Mqtt::register_commands(CommandTable& table) {
    table.sync("mqtt_list_subscriptions", {}, [this] { return cache_.subscriptions(); });
    table.sync("mqtt_create_subscription", {"input"},
               [this](CreateSubscriptionInput input) { return then_round(subscriptions_.create(input), manager_); });
    table.sync("mqtt_update_subscription", {"id", "input"}, [this](string id, UpdateSubscriptionInput input) {
        return then_round(subscriptions_.update(id, input), manager_);
    });
    table.sync("mqtt_delete_subscription", {"id"},
               [this](string id) { return then_round(subscriptions_.remove(id), manager_); });

    table.sync("mqtt_list_aliases", {}, [this] { return cache_.aliases(); });
    // The connections decide on history by the aliases too.
    table.sync("mqtt_create_alias", {"input"},
               [this](CreateAliasInput input) { return then_round(aliases_.create(input), manager_); });
    table.sync("mqtt_batch_create_aliases", {"inputs"}, [this](std::vector<CreateAliasInput> inputs) {
        return then_round(aliases_.create_all(inputs), manager_);
    });
    table.sync("mqtt_update_alias", {"id", "input"},
               [this](string id, UpdateAliasInput input) { return then_round(aliases_.update(id, input), manager_); });
    table.sync("mqtt_delete_alias", {"id"}, [this](string id) { return then_round(aliases_.remove(id), manager_); });

    table.sync("mqtt_list_latest", {"credentialId"},
               [this](optional<string> credential_id) { return cache_.latest(credential_id); });
    table.sync("mqtt_query_history", {"credentialId", "topicFilter", "since", "limit"},
               [this](string credential_id, string filter, optional<int64_t> since,
                      optional<int64_t> limit) -> Result<std::vector<MqttMessage>> {
                   const auto trimmed = trim(filter);
                   if (trimmed.empty()) return invalid_input("topic_filter 不能为空");
                   // Without `since` the query starts at second 0. A limit of 5000 becomes 2000,
                   // and one of 0 or -3 becomes 1.
                   return cache_.history(
                       credential_id, trimmed, since.value_or(0),
                       std::clamp<int64_t>(limit.value_or(default_history_rows), 1, most_history_rows));
               });
    table.sync("mqtt_history_stats", {}, [this]() -> Result<std::vector<int64_t>> {
        const auto totals = TRY(cache_.history_totals());
        // The answer has no field names: the row count comes first, then the bytes, and callers
        // depend on that order.
        return std::vector{totals.count, totals.bytes};
    });

    table.sync("mqtt_broker_status", {}, [this] { return manager_.statuses(); });
    table.sync("mqtt_runtime_stats", {}, [this]() -> Result<MqttRuntimeStats> {
        // The totals, the topic count and the counters are read one after another, so under
        // traffic they need not describe the same instant.
        const auto totals = TRY(cache_.history_totals());
        const auto topics = TRY(cache_.latest_count());
        const auto& runtime = manager_.runtime();
        return MqttRuntimeStats{.received_total = runtime.received_total(),
                                .rate_per_sec = runtime.rate_per_sec(clock_.unix_seconds()),
                                .dropped_total = writer_.dropped(),
                                .topic_count = topics,
                                .history_count = totals.count,
                                .history_bytes = totals.bytes};
    });
    table.sync("mqtt_recent_messages", {"after", "limit"}, [this](optional<int64_t> after, optional<int64_t> limit) {
        // At most the 300 messages that the live view can hold are asked for.
        const auto rows = std::clamp<int64_t>(limit.value_or(default_recent_messages), 1,
                                              static_cast<int64_t>(MqttRuntime::live_capacity));
        // A negative `after` is raised to 0 before the cast. As an unsigned number, -1 would be
        // larger than every sequence number, and nothing would be found.
        return manager_.runtime().recent(static_cast<uint64_t>(std::max<int64_t>(after.value_or(0), 0)),
                                         static_cast<size_t>(rows));
    });

    table.sync("mqtt_get_retention_days", {}, [this] { return retention_days(settings_); });
    table.sync("mqtt_set_retention_days", {"days"},
               [this](int64_t days) { return set_retention_days(settings_, days); });
    table.sync("mqtt_cleanup_now", {}, [this] {
        // Runs a cleaning round within the command itself, so the answer holds that round's
        // counts: trimmed first, then expired.
        const auto counts = cleaner_.round();
        return std::vector{counts.trimmed, counts.expired};
    });
}

}  // namespace tavik::mqtt
