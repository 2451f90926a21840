#include "mqtt/mqtt.h"

#include "base/text.h"
#include "mqtt/retention.h"

namespace tavik::mqtt {
namespace {

using std::optional;
using std::string;

constexpr int64_t default_history_rows = 200;
constexpr int64_t most_history_rows = 2000;

}  // namespace

void Mqtt::start(Scheduler& scheduler) {
    writer_.start(scheduler);
    cleaner_.start(scheduler);
}

void Mqtt::register_commands(CommandTable& table) {
    table.sync("mqtt_list_subscriptions", {}, [this] { return cache_.subscriptions(); });
    table.sync("mqtt_create_subscription", {"input"},
               [this](CreateSubscriptionInput input) { return subscriptions_.create(input); });
    table.sync("mqtt_update_subscription", {"id", "input"},
               [this](string id, UpdateSubscriptionInput input) { return subscriptions_.update(id, input); });
    table.sync("mqtt_delete_subscription", {"id"}, [this](string id) { return subscriptions_.remove(id); });

    table.sync("mqtt_list_aliases", {}, [this] { return cache_.aliases(); });
    table.sync("mqtt_create_alias", {"input"}, [this](CreateAliasInput input) { return aliases_.create(input); });
    table.sync("mqtt_batch_create_aliases", {"inputs"},
               [this](std::vector<CreateAliasInput> inputs) { return aliases_.create_all(inputs); });
    table.sync("mqtt_update_alias", {"id", "input"},
               [this](string id, UpdateAliasInput input) { return aliases_.update(id, input); });
    table.sync("mqtt_delete_alias", {"id"}, [this](string id) { return aliases_.remove(id); });

    table.sync("mqtt_list_latest", {"credentialId"},
               [this](optional<string> credential_id) { return cache_.latest(credential_id); });
    table.sync("mqtt_query_history", {"credentialId", "topicFilter", "since", "limit"},
               [this](string credential_id, string filter, optional<int64_t> since,
                      optional<int64_t> limit) -> Result<std::vector<MqttMessage>> {
                   const auto trimmed = trim(filter);
                   if (trimmed.empty()) return invalid_input("topic_filter 不能为空");
                   return cache_.history(
                       credential_id, trimmed, since.value_or(0),
                       std::clamp<int64_t>(limit.value_or(default_history_rows), 1, most_history_rows));
               });
    table.sync("mqtt_history_stats", {}, [this]() -> Result<std::vector<int64_t>> {
        const auto totals = TRY(cache_.history_totals());
        return std::vector{totals.count, totals.bytes};
    });

    table.sync("mqtt_get_retention_days", {}, [this] { return retention_days(settings_); });
    table.sync("mqtt_set_retention_days", {"days"},
               [this](int64_t days) { return set_retention_days(settings_, days); });
    table.sync("mqtt_cleanup_now", {}, [this] {
        const auto counts = cleaner_.round();
        return std::vector{counts.trimmed, counts.expired};
    });
}

}  // namespace tavik::mqtt
