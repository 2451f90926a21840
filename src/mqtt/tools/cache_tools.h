#pragma once

#include "mqtt/tools/tools.h"

namespace tavik::mqtt {

gate::Builtin mqtt_history(const MqttTools& tools);
gate::Builtin mqtt_device_status(const MqttTools& tools);
gate::Builtin mqtt_latest_list(const MqttTools& tools);

/// A device named as people name it: by its alias, its group and alias, or its topic. Best first.
std::vector<MqttTopicAlias> match_devices_by_query(const std::vector<MqttTopicAlias>& aliases, std::string_view query);

}  // namespace tavik::mqtt
